// The client bound to stand-ins for libssh2 that each lack one function, against the real server.
#include "sftp_test_support.h"

#include "cloud/ssh2/ssh2_binding.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace sftptest;

class TestSftpBinding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(portAnswers(quint16(setting(QStringLiteral("PORT")).toUInt())),
                 "the local sshd is not running: run scripts/setup");
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_remote = std::make_unique<RemoteFolder>();
    }
    void cleanup() {
        ssh2::setLibraryFile(ssh2::kLibraryFile);
        m_remote.reset();
        m_dir.reset();
    }

    // Upload through a stand-in: with everything, or without the handshake (the older
    // start-up call takes over without a message).
    void uploadWorks_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("complete stand-in") << QD_LIB_complete;
        QTest::newRow("without libssh2_session_handshake") << QD_LIB_libssh2_session_handshake;
    }
    void uploadWorks() {
        QFETCH(QString, library);
        ssh2::setLibraryFile(library.toStdString());
        TSFTPClient client;
        configure(client, m_dir->filePath(QStringLiteral("known_hosts")));
        QCOMPARE(client.LibraryVersion(), QStringLiteral(LIBSSH2_VERSION));
        client.Connect(QStringLiteral("/var/sftp/"));
        QVERIFY(client.Connected());
        const QByteArray data(100000, 'q');
        QBuffer source;
        source.setData(data);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString remote = m_remote->file(QStringLiteral("1001-1.zip"));
        client.Put(source, remote);
        client.Disconnect();
        QFile written(remote);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), data);
    }

    // A function outside the cases the client catches passes out by name, at every call.
    void withoutSftpInit() {
        const QString library = QStringLiteral(QD_LIB_libssh2_sftp_init);
        ssh2::setLibraryFile(library.toStdString());
        TSFTPClient client;
        configure(client, m_dir->filePath(QStringLiteral("known_hosts")));
        for (int call = 0; call < 2; ++call) {
            try {
                client.Connect(QStringLiteral("/var/sftp/"));
                QFAIL("connected without libssh2_sftp_init");
            } catch (const ssh2::EGetProcAddress& e) {
                QCOMPARE(QString::fromStdString(e.what()),
                         QStringLiteral("Could not load function \"libssh2_sftp_init\" from "
                                        "library \"%1\"")
                             .arg(library));
            }
            QVERIFY(!client.Connected());
        }
    }

    // A missing authentication function fails that method only.
    void withoutPasswordFunction_data() {
        QTest::addColumn<unsigned>("modes");
        QTest::addColumn<bool>("connects");
        QTest::newRow("password only") << unsigned(amPassword) << false;
        QTest::newRow("all methods") << unsigned(amTryAll) << true;
    }
    void withoutPasswordFunction() {
        QFETCH(unsigned, modes);
        QFETCH(bool, connects);
        const QString library = QStringLiteral(QD_LIB_libssh2_userauth_password_ex);
        ssh2::setLibraryFile(library.toStdString());
        TSFTPClient client;
        configure(client, m_dir->filePath(QStringLiteral("known_hosts")));
        client.AuthModes = modes;
        int asked = 0;
        client.OnAuthFailed = [&](TSSH2Client&, bool& again) {
            ++asked;
            again = false;
        };
        try {
            client.Connect();
            QVERIFY(connects);
        } catch (const ESSH2Exception& e) {
            QVERIFY(!connects);
            QCOMPARE(e.message(), QStringLiteral("Could not load function "
                                                 "\"libssh2_userauth_password_ex\" from library "
                                                 "\"%1\"")
                                      .arg(library));
        }
        QCOMPARE(client.Connected(), connects);
        QCOMPARE(asked, connects ? 0 : 1);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RemoteFolder> m_remote;
};

QTEST_GUILESS_MAIN(TestSftpBinding)
#include "test_sftp_binding.moc"
