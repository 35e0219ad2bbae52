/*
 * Runs the qdmobil client as a child process for tests, feeding it arguments and standard input
 * and returning its exit code, standard output and standard error together in one ToolRun.
 */
#pragma once

#include "support/mobile_free_port.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs the command-line client qdmobil (its path comes from the build as QDMOBIL_PATH).
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runQdmobil(const QStringList& args, const QByteArray& input = {},
                          const QString& workingDirectory = {}) {
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(QDMOBIL_PATH), args);
    ToolRun run;
    if (!p.waitForStarted())
        return run;
    p.write(input);
    // Closing stdin gives the tool end of input, so a tool that reads to the end does not wait out
    // the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        p.kill();
    // The exit code is -1 unless the process exited normally, so a crash or the kill after 60
    // seconds both read as -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}
