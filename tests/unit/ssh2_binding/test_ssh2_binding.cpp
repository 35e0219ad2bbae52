// The late binding of libssh2, without a server: names in the errors, nothing remembered.
#include "cloud/ssh2/sftp_client.h"
#include "cloud/ssh2/ssh2_binding.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSsh2Binding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ssh2::setLibraryFile(ssh2::kLibraryFile); }
    void cleanup() { ssh2::setLibraryFile(ssh2::kLibraryFile); }

    void defaultIsThePlatformsFileName() {
        QCOMPARE(QString::fromStdString(ssh2::libraryFile()), QStringLiteral("libssh2.so.1"));
        // The header we compile against belongs to the library the platform loads.
        QCOMPARE(TSFTPClient().LibraryVersion(), QStringLiteral(LIBSSH2_VERSION));
    }

    void version() { QCOMPARE(TSFTPClient().Version(), QStringLiteral("TSFTPClient v1.0")); }

    // A missing library fails at every call until the file appears, then works: nothing is
    // remembered between calls.
    void missingLibraryTriedAgain() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libssh2.so.1"));
        ssh2::setLibraryFile(path.toStdString());
        const QString expected = QStringLiteral("Could not load library \"%1\"").arg(path);
        for (int call = 0; call < 2; ++call) {
            try {
                TSFTPClient().LibraryVersion();
                QFAIL("no exception");
            } catch (const ssh2::ELoadLibrary& e) {
                QCOMPARE(QString::fromStdString(e.what()), expected);
            }
        }
        QVERIFY(QFile::copy(QStringLiteral("/usr/lib/x86_64-linux-gnu/libssh2.so.1"), path));
        QCOMPARE(TSFTPClient().LibraryVersion(), QStringLiteral(LIBSSH2_VERSION));
    }

    // A library that loads but lacks the function.
    void missingFunctionNamed_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("zlib") << "libz.so.1";
        QTest::newRow("libc") << "libc.so.6";
    }
    void missingFunctionNamed() {
        QFETCH(QString, file);
        ssh2::setLibraryFile(file.toStdString());
        for (int call = 0; call < 2; ++call) {
            try {
                TSFTPClient().LibraryVersion();
                QFAIL("no exception");
            } catch (const ssh2::EGetProcAddress& e) {
                QCOMPARE(QString::fromStdString(e.what()),
                         QStringLiteral("Could not load function \"libssh2_version\" from library "
                                        "\"%1\"")
                             .arg(file));
            }
        }
    }

    // A library without libssh2_init: Connect reports the client's own text, before any socket.
    void missingInitIsInitializationError() {
        ssh2::setLibraryFile("libz.so.1");
        TSFTPClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = 1;
        try {
            client.Connect();
            QFAIL("no exception");
        } catch (const ESSH2Exception& e) {
            QCOMPARE(e.message(), QStringLiteral("Error initializing libssh2."));
        }
        QVERIFY(!client.Connected());
    }

    void writeUnitRange_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("smallest") << qint64(32767) << true;
        QTest::newRow("below") << qint64(32766) << false;
        QTest::newRow("1 MiB") << qint64(1048576) << true;
        QTest::newRow("16 MiB") << qint64(16777216) << true;
        QTest::newRow("above") << qint64(16777217) << false;
        QTest::newRow("negative") << qint64(-1) << false;
    }
    void writeUnitRange() {
        QFETCH(qint64, bytes);
        QFETCH(bool, accepted);
        TSFTPClient client;
        QCOMPARE(client.WriteBufferLen(), qint64(10485760));
        try {
            client.SetWriteBufferLen(bytes);
            QVERIFY(accepted);
            QCOMPARE(client.WriteBufferLen(), bytes);
        } catch (const std::out_of_range& e) {
            QVERIFY(!accepted);
            QVERIFY(QString::fromStdString(e.what()).contains(QString::number(bytes)));
            QCOMPARE(client.WriteBufferLen(), qint64(10485760));
        }
    }

    void notConnected() {
        TSFTPClient client;
        QVERIFY(!client.Connected());
        QCOMPARE(client.GetSessionMethodsStr(), QString());
        client.List();
        QVERIFY(client.DirectoryItems().empty());
        QVERIFY(!client.SetCurrentDirectory(QStringLiteral("/var/sftp/")));
        QCOMPARE(client.CurrentDirectory(), QString());
        client.Disconnect();
        QVERIFY(!client.Connected());
    }
};

QTEST_GUILESS_MAIN(TestSsh2Binding)
#include "test_ssh2_binding.moc"
