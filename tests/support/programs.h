/*
 * Helpers for tests that drive external programs and files. runProgram runs a program to its end
 * with an optional working folder and standard input. The file helpers write and read whole files
 * and report failure as false or an empty array. ageToolsInstalled tells whether both age tools
 * are on the search path.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A program run to its end: exit code -1 when it did not start or did not exit by itself.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
    QString text() const { return QString::fromUtf8(out); }
};

inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QString& folder = {}, const QByteArray& input = {}) {
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForStarted()) {
        // The start error goes into err so the test can show why, while exitCode stays -1 and out
        // stays empty.
        result.err = process.errorString();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    // A timeout of -1 means no time limit, so a program that never exits blocks the test.
    process.waitForFinished(-1);
    // A crash gives -1 rather than whatever exit code Qt holds for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Debian's age and age-keygen, the format's reference tools (scripts/packages/age.txt).
inline bool ageToolsInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("age")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("age-keygen")).isEmpty();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // True only when the file opened and every byte was written; opening WriteOnly truncates an
    // existing file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
