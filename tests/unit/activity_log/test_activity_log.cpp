/*
 * Unit tests for where the backup activity log goes and what activitylog::CreateLogfile writes
 * there. The path rows pin StoreLayout::logFile's cut of a database path. The write tests cover
 * line format, appending, recreation after deletion, the working-directory fallback for an empty
 * path, and failures thrown as LogWriteError with the system's error text.
 */
#include "backup_service/core/activity_log.h"
#include "common/store_layout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class TestActivityLog : public QObject {
    Q_OBJECT

    const QDateTime m_t{QDate(2026, 12, 13), QTime(9, 50, 17)};

    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    // The expected paths follow one fixed cut: the first 10 characters and the last 11 are dropped
    // and Yedek_Log.txt is appended. For example, the 22-character localhost:/db/2013.VRM keeps
    // only / and gives /Yedek_Log.txt, while a 21-character or empty path keeps nothing.
    void path_data() {
        QTest::addColumn<QString>("databasePath");
        QTest::addColumn<QString>("logPath");
        QTest::newRow("store layout") << "localhost:/srv/dorvali/db/2013.vrm"
                                      << "/srv/dorvali/Yedek_Log.txt";
        QTest::newRow("Windows layout cut the same way") << "localhost:d:\\dorvali\\db\\2013.vrm"
                                                         << "d:\\dorvali\\Yedek_Log.txt";
        QTest::newRow("empty") << ""
                               << "Yedek_Log.txt";
        QTest::newRow("21 characters") << "localhost:db/2013.VRM"
                                       << "Yedek_Log.txt";
        QTest::newRow("22 characters") << "localhost:/db/2013.VRM"
                                       << "/Yedek_Log.txt";
        // localhost/3050: is 15 characters, yet only 10 are still dropped, so 3050: stays at the
        // front of the log path.
        QTest::newRow("15-character prefix shifts the cut")
            << "localhost/3050:/srv/dorvali/db/2013.vrm"
            << "3050:/srv/dorvali/Yedek_Log.txt";
    }

    void path() {
        QFETCH(QString, databasePath);
        QFETCH(QString, logPath);
        QCOMPARE(StoreLayout::logFile(databasePath), logPath);
    }

    void appendsLinesInOrderWithCrLf() {
        QTemporaryDir dir;
        const QString db =
            QStringLiteral("localhost:") + dir.path() + QStringLiteral("/db/2013.VRM");
        const QString log = dir.filePath(QStringLiteral("Yedek_Log.txt"));
        activitylog::CreateLogfile(db, m_t, QStringLiteral("Yedekleme Başladı"));
        activitylog::CreateLogfile(db, m_t, QStringLiteral("Yedekleme Başarıyla Bitti"));
        // Each expected line is the locale timestamp, " : ", the message in the local 8-bit
        // encoding and CRLF.
        const QByteArray stamp = localeformat::timestampText(m_t).toLocal8Bit();
        QCOMPARE(contents(log), stamp + " : " + QStringLiteral("Yedekleme Başladı").toLocal8Bit() +
                                    "\r\n" + stamp + " : " +
                                    QStringLiteral("Yedekleme Başarıyla Bitti").toLocal8Bit() +
                                    "\r\n");

        // Removed between runs: the next call makes it again, never truncates later.
        QVERIFY(QFile::remove(log));
        activitylog::CreateLogfile(db, m_t, QStringLiteral("Buluta Yükleme Başladı"));
        activitylog::CreateLogfile(db, m_t, QStringLiteral("Buluta Yükleme Bitti"));
        // Exactly two lines show the file was made again and the second call appended to it,
        // leaving nothing from before the removal.
        QCOMPARE(contents(log).count("\r\n"), 2);
        QVERIFY(contents(log).startsWith(stamp + " : " +
                                         QStringLiteral("Buluta Yükleme Başladı").toUtf8()));
        QVERIFY(!contents(log).startsWith("\xEF\xBB\xBF"));
    }

    void emptyPathWritesInWorkingDirectory() {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        // The working directory is changed only around the call and restored at once, so later
        // tests run where they started.
        QDir::setCurrent(dir.path());
        activitylog::CreateLogfile(QString(), m_t, QStringLiteral("x"));
        QDir::setCurrent(before);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Yedek_Log.txt"))));
    }

    void failuresRaiseWithSystemText_data() {
        QTest::addColumn<QString>("databasePath");
        QTest::newRow("folder missing") << "localhost:/nonexistent/qd/db/2013.VRM";
        // With the 15-character prefix the log path begins with 3050:, a relative folder that does
        // not exist under the working directory, so it fails like the missing folder.
        QTest::newRow("15-character prefix") << "localhost/3050:/tmp/dorvali/db/2013.vrm";
    }

    void failuresRaiseWithSystemText() {
        QFETCH(QString, databasePath);
        try {
            activitylog::CreateLogfile(databasePath, m_t, QStringLiteral("x"));
            QFAIL("the write succeeded");
        } catch (const LogWriteError& e) {
            // The exception text must carry the system's message for a missing file, which the
            // failure message also prints.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("No such file")),
                     e.what());
        }
    }

    void unwritableFolderRaises() {
        QTemporaryDir dir;
        // A folder where a file is expected fails for root too.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Yedek_Log.txt")));
        const QString db =
            QStringLiteral("localhost:") + dir.path() + QStringLiteral("/db/2013.VRM");
        // Opening a directory as the log file fails, so the call must throw.
        QVERIFY_THROWS_EXCEPTION(LogWriteError,
                                 activitylog::CreateLogfile(db, m_t, QStringLiteral("x")));
    }
};

QTEST_GUILESS_MAIN(TestActivityLog)
#include "test_activity_log.moc"
