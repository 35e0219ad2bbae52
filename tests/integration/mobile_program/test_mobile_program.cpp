/*
 * Integration tests that start the qdsunucu program as its own process in a fresh temporary folder
 * and check its exit code, its standard-error lines, its Mobil_Log.txt and what the qdmobil tool
 * gets back from it. Each test writes qdayarlar.ini with writeSettings, launches the program there
 * with startServer, waits on its port with listening, and talks to it through tool. programErrors
 * gathers standard error across calls and keeps only the program's own lines. cleanup kills a
 * server that is still running, so the next test's init starts from a new folder.
 */
#include "support/mobile_client_tool.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TestMobileProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // One process object reused by every test; cleanup stops it so a later start does not find it
    // still running.
    QProcess m_server;
    // readAllStandardError drains the pipe, so output is kept here; without it, repeated
    // programErrors calls such as QTRY loops would lose earlier lines.
    QByteArray m_err;

    // Truncate makes a second call replace the file. The caller's text goes after a [BAGLANTI]
    // section that has no DB_SIFRE, so callers begin it with their own section header. A failed
    // QVERIFY here returns only from this helper, but the failure is still recorded.
    void writeSettings(const QByteArray& text) {
        QFile f(m_dir->filePath(QStringLiteral("qdayarlar.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[BAGLANTI]\nSUNUCU_IP=localhost\nDB_ADRES=localhost:/srv/magaza/db/2013.VRM\n" +
                text);
    }

    // The offscreen platform lets the program run headless, since it may show a box. It gets no
    // arguments, so it reads the settings written into this working folder; the errors below name
    // that folder's qdayarlar.ini.
    void startServer() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_server.setProcessEnvironment(env);
        m_server.setWorkingDirectory(m_dir->path());
        m_server.start(QStringLiteral(QDSUNUCU_PATH), {});
        QVERIFY(m_server.waitForStarted());
    }

    // Waits until the program listens on port (or has ended).
    bool listening(quint16 port) {
        // At most 200 tries of up to 100 ms connect plus 50 ms wait, so about 30 s at worst. The
        // loop ends early once the process stops, so a program that quits on bad settings yields
        // false quickly.
        for (int i = 0; i < 200 && m_server.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // The program's own lines on standard error (Qt may add notes of its own).
    QByteArray programErrors() {
        // Appends whatever is new, then filters the whole history, so each call returns every
        // program line seen so far.
        m_err += m_server.readAllStandardError();
        QByteArray own;
        // Splitting on '\n' leaves a trailing empty piece or a partial last line; neither starts
        // with the prefix unless that line is already complete up to it.
        for (const QByteArray& line : m_err.split('\n'))
            if (line.startsWith("qdsunucu:"))
                own += line + '\n';
        return own;
    }

    // qdmobil runs in the same folder, so it reads the same qdayarlar.ini for its port and login.
    ToolRun tool(const QStringList& args) { return runQdmobil(args, {}, m_dir->path()); }

private Q_SLOTS:
    // A new folder for each test function and each data row; replacing the old one deletes it with
    // its files.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_err.clear();
    }
    void cleanup() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // A port that cannot be opened ends the program with exit code 1 and the error text.
    void portInUse() {
        // Port 0 lets the system choose a free port. The holder keeps it open, so the program's
        // bind fails with "Address already in use".
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        writeSettings(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=m\nSIFRE=s\n")
                          .arg(holder.serverPort())
                          .toUtf8());
        startServer();
        QVERIFY(m_server.waitForFinished(20000));
        QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server.exitCode(), 1);
        QCOMPARE(programErrors(),
                 QStringLiteral("qdsunucu: Could not listen on TCP port %1: Address already in "
                                "use\n")
                     .arg(holder.serverPort())
                     .toUtf8());
    }

    void portSettingOfTheWrongForm() {
        // 70000 is above 65535, so the value is rejected before any listening. Only the start is
        // compared, because of what may follow it.
        writeSettings("[MOBIL]\nPORT=70000\nKULLANICI=m\nSIFRE=s\n");
        startServer();
        QVERIFY(m_server.waitForFinished(20000));
        QCOMPARE(m_server.exitCode(), 1);
        QVERIFY(programErrors().startsWith(
            "qdsunucu: Key PORT of section [MOBIL] in " + m_dir->path().toUtf8() +
            "/qdayarlar.ini must be a whole number from 1 to 65535, not \"70000\""));
    }

    // Started in the store folder, the program serves the client; the database is not set up.
    void servesTheClient() {
        const quint16 port = freePort();
        writeSettings(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=mobil\nSIFRE=Parola 7\n")
                          .arg(port)
                          .toUtf8());
        startServer();
        QVERIFY(listening(port));
        // The server answers with the argument reversed: "Quendra" becomes "ardneuQ".
        const ToolRun echo = tool({"call", "ReverseString", "Quendra"});
        QCOMPARE(echo.exitCode, 0);
        QCOMPARE(echo.out, QByteArray("ardneuQ\n"));
        const ToolRun names = tool({"providers"});
        // One line per provider name, five in all.
        QCOMPARE(names.out.count('\n'), 5);
        // Without [BAGLANTI] the module's connection fails: at its creation on the server
        // machine (standard error when headless), then at the fetch for the client.
        const ToolRun fetch = tool({"fetch", "DataSetProvider1"});
        QCOMPARE(fetch.exitCode, 1);
        QVERIFY2(fetch.err.contains("(-32011)") && fetch.err.contains("DB_SIFRE"),
                 fetch.err.constData());
        // One report per session on the server machine: the call, the names and the fetch each
        // made a module.
        QTRY_VERIFY2(programErrors().count("user name and password are not defined") == 3,
                     programErrors().constData());
        QTRY_COMPARE(programErrors().count(", user mobil, "), 3);
        // With no SERTIFIKA and OZEL_ANAHTAR, the plain-text warning is the program's first line.
        QVERIFY(programErrors().startsWith(
            "qdsunucu: sessions are unencrypted: SERTIFIKA and OZEL_ANAHTAR of section [MOBIL] "
            "in qdayarlar.ini are not set, so logins and data cross the network in the clear\n"));
    }

    // With a certificate every session is TLS; start-up names the fingerprint clients pin, and
    // the sessions are noted in Mobil_Log.txt beside the settings file.
    void servesOverTls() {
        const QString tls = QStringLiteral(QD_SOURCE_DIR "/tests/fixtures/tls/");
        QVERIFY(QFile::copy(tls + "server.pem", m_dir->filePath("sunucu.pem")));
        QVERIFY(QFile::copy(tls + "server.key", m_dir->filePath("sunucu.key")));
        const quint16 port = freePort();
        writeSettings(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=mobil\nSIFRE=Parola 7\n"
                                     "SERTIFIKA=sunucu.pem\nOZEL_ANAHTAR=%2\n")
                          .arg(port)
                          .arg(m_dir->filePath("sunucu.key"))
                          .toUtf8());
        startServer();
        QVERIFY(listening(port));
        // The expected pin is the SHA-256 of the first certificate in server.pem, as upper-case
        // hex with colons between bytes, which is the form the start-up line prints.
        const QByteArray pin = QSslCertificate::fromPath(tls + "server.pem")
                                   .value(0)
                                   .digest(QCryptographicHash::Sha256)
                                   .toHex(':')
                                   .toUpper();
        const ToolRun echo = tool({"--pin", pin, "call", "ReverseString", "Quendra"});
        QCOMPARE(echo.exitCode, 0);
        QCOMPARE(echo.out, QByteArray("ardneuQ\n"));
        // The settings path does not exist, so the port is given here. The client then speaks
        // without TLS to the TLS port and must get error -32006, which the server logs as plain
        // text.
        const ToolRun plain = tool({"--settings", "/nonexistent", "--port", QString::number(port),
                                    "call", "EchoString", "x"});
        QVERIFY2(plain.err.contains("(-32006)"), plain.err.constData());

        QTRY_VERIFY(programErrors().contains("plain text on the TLS port"));
        QTRY_VERIFY(programErrors().contains(", user mobil, "));
        const QByteArray errors = programErrors();
        QVERIFY2(errors.startsWith("qdsunucu: sessions use TLS; clients pin the certificate's "
                                   "SHA-256 fingerprint " +
                                   pin + "\n"),
                 errors.constData());
        QFile log(m_dir->filePath("Mobil_Log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        // Every newline in the log must belong to a CRLF pair, and the file must end with one.
        QCOMPARE(lines.count('\n'), lines.count("\r\n"));
        QVERIFY(lines.endsWith("\r\n"));
        QVERIFY2(lines.contains(", TLS 1.3\r\n") || lines.contains(", TLS 1.2\r\n"),
                 lines.constData());
        QVERIFY(lines.contains(", user mobil, "));
        QVERIFY(lines.contains(", plain text on the TLS port\r\n"));
        // The password from the settings must not be written to the log.
        QVERIFY(!lines.contains("Parola 7"));
    }

    // A certificate or key that cannot be used stops the start with its reason and exit code 1.
    void unusableCertificate_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("error");
        const QString tls = QStringLiteral(QD_SOURCE_DIR "/tests/fixtures/tls/");
        // Rows whose message holds %1 get the test folder's path in the test. Rows built from the
        // fixture path have no '%' and are compared as they are.
        QTest::newRow("no such file")
            << ("SERTIFIKA=yok.pem\nOZEL_ANAHTAR=" + tls.toUtf8() + "server.key\n")
            << "qdsunucu: Cannot read %1/yok.pem (key SERTIFIKA of section [MOBIL]): No such "
               "file or directory\n";
        QTest::newRow("not a certificate")
            << ("SERTIFIKA=qdayarlar.ini\nOZEL_ANAHTAR=" + tls.toUtf8() + "server.key\n")
            << "qdsunucu: %1/qdayarlar.ini (key SERTIFIKA of section [MOBIL]) holds no PEM "
               "certificate\n";
        QTest::newRow("key of another certificate")
            << ("SERTIFIKA=" + tls.toUtf8() + "server.pem\nOZEL_ANAHTAR=" + tls.toUtf8() +
                "selfsigned.key\n")
            << "qdsunucu: The private key in " + tls +
                   "selfsigned.key (OZEL_ANAHTAR) does not fit the certificate in " + tls +
                   "server.pem (SERTIFIKA): a TLS handshake with it fails: Unable to init SSL "
                   "Context\n";
        QTest::newRow("key missing")
            << ("SERTIFIKA=" + tls.toUtf8() + "server.pem\n")
            << "qdsunucu: Keys SERTIFIKA and OZEL_ANAHTAR of section [MOBIL] in "
               "%1/qdayarlar.ini go together: set both for TLS sessions, or neither\n";
    }

    void unusableCertificate() {
        QFETCH(QByteArray, keys);
        QFETCH(QString, error);
        writeSettings("[MOBIL]\nPORT=" + QByteArray::number(freePort()) +
                      "\nKULLANICI=m\nSIFRE=s\n" + keys);
        startServer();
        QVERIFY(m_server.waitForFinished(20000));
        QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server.exitCode(), 1);
        // Messages hold local paths, so the bytes are decoded with the local 8-bit codec before
        // comparing.
        QCOMPARE(QString::fromLocal8Bit(programErrors()),
                 error.contains(u'%') ? error.arg(m_dir->path()) : error);
    }

    void noLoginConfigured() {
        const quint16 port = freePort();
        // SIFRE is left out, so the login is incomplete; the program still starts and listens, but
        // refuses each session.
        writeSettings(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=mobil\n").arg(port).toUtf8());
        startServer();
        QVERIFY(listening(port));
        // A timestamped line first, on standard error and in Mobil_Log.txt, and a box that
        // does not hold up a headless start.
        const QByteArray line = " no login for mobile clients: KULLANICI and SIFRE of section "
                                "[MOBIL] in qdayarlar.ini are not both set, so every session is "
                                "refused";
        QTRY_VERIFY(programErrors().contains(line + '\n'));
        // The notice must be the first line on standard error, after the "qdsunucu: " prefix and a
        // timestamp.
        const QByteArray first = programErrors().left(programErrors().indexOf('\n'));
        QVERIFY2(first.startsWith("qdsunucu: ") && first.endsWith(line), first.constData());
        const auto logText = [&] {
            QFile log(m_dir->filePath("Mobil_Log.txt"));
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        };
        // First in the log; the probe of the port above may have logged its session after it.
        QTRY_VERIFY(logText().startsWith(first.mid(qstrlen("qdsunucu: ")) + "\r\n"));
        const ToolRun echo = tool({"call", "EchoString", "x"});
        QCOMPARE(echo.exitCode, 1);
        // -32003 is the error the tool reports for the refused session.
        QVERIFY(echo.err.contains("(-32003)"));
        // The program still answers a stop at once: its message loop runs under the box.
        m_server.terminate();
        QVERIFY(m_server.waitForFinished(20000));
        QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
        // A terminate request ends the program normally with exit code 0, not by a kill.
        QCOMPARE(m_server.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMobileProgram)
#include "test_mobile_program.moc"
