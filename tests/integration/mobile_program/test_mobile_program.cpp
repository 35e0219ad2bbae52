#include "support/mobile_client_tool.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TestMobileProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_server;
    QByteArray m_err;

    void writeSettings(const QByteArray& text) {
        QFile f(m_dir->filePath(QStringLiteral("qdayarlar.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[BAGLANTI]\nSUNUCU_IP=localhost\nDB_ADRES=localhost:/srv/magaza/db/2013.VRM\n" +
                text);
    }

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
        m_err += m_server.readAllStandardError();
        QByteArray own;
        for (const QByteArray& line : m_err.split('\n'))
            if (line.startsWith("qdsunucu:"))
                own += line + '\n';
        return own;
    }

    ToolRun tool(const QStringList& args) { return runQdmobil(args, {}, m_dir->path()); }

private Q_SLOTS:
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
        const ToolRun echo = tool({"call", "ReverseString", "Quendra"});
        QCOMPARE(echo.exitCode, 0);
        QCOMPARE(echo.out, QByteArray("ardneuQ\n"));
        const ToolRun names = tool({"providers"});
        QCOMPARE(names.out.count('\n'), 5);
        // Without [BAGLANTI] the module's connection fails: at its creation on the server
        // machine (standard error when headless), then at the fetch for the client.
        const ToolRun fetch = tool({"fetch", "DataSetProvider1"});
        QCOMPARE(fetch.exitCode, 1);
        QVERIFY2(fetch.err.contains("(-32011)") && fetch.err.contains("DB_SIFRE"),
                 fetch.err.constData());
        // One report per session: the call, the names and the fetch each made a module.
        QTRY_COMPARE(programErrors().count("qdsunucu: "), 3);
    }

    void noLoginConfigured() {
        const quint16 port = freePort();
        writeSettings(QStringLiteral("[MOBIL]\nPORT=%1\nKULLANICI=mobil\n").arg(port).toUtf8());
        startServer();
        QVERIFY(listening(port));
        QTRY_COMPARE(
            programErrors(),
            QByteArray("qdsunucu: no login for mobile clients: KULLANICI and SIFRE of "
                       "section [MOBIL] in qdayarlar.ini are not both set, so every session "
                       "is refused\n"));
        const ToolRun echo = tool({"call", "EchoString", "x"});
        QCOMPARE(echo.exitCode, 1);
        QVERIFY(echo.err.contains("(-32003)"));
    }
};

QTEST_GUILESS_MAIN(TestMobileProgram)
#include "test_mobile_program.moc"
