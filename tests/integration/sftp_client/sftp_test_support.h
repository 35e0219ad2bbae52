#pragma once

// What the SFTP integration tests share: the local server's credentials, a remote folder of the
// test's own, and throw-away sshd instances that a test may kill or freeze.
#include "cloud/ssh2/sftp_client.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace sftptest {

inline QString sourceDir() {
    return QStringLiteral(QD_SOURCE_DIR);
}

inline QString setting(const QString& key) {
    return serverSetting("BULUT", key.toLatin1().constData());
}

inline QString serverScript() {
    return sourceDir() + QStringLiteral("/scripts/servers/sshd");
}

inline QString runScript(const QStringList& arguments) {
    QProcess p;
    p.start(serverScript(), arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("sshd script %s failed: %s", qPrintable(arguments.join(' ')),
               p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// SHA256 fingerprint that ssh-keygen prints for an instance's host key (empty dir: shared one).
inline QString fingerprintOf(const QString& instanceDir = {}) {
    return instanceDir.isEmpty() ? runScript({QStringLiteral("fingerprint")})
                                 : runScript({QStringLiteral("fingerprint"), instanceDir});
}

// The fingerprint ssh-keygen prints for a key pair made now: a valid pin of no server.
inline QString freshFingerprint() {
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key"));
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key});
    p.waitForFinished(30000);
    p.start(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", key});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
}

inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

inline bool portAnswers(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(1000);
}

// A client set up for the shared server, trusting on first use in knownHosts.
inline void configure(TSFTPClient& client, const QString& knownHosts, quint16 port = 0) {
    client.Host = setting(QStringLiteral("SUNUCU"));
    client.Port = port ? port : quint16(setting(QStringLiteral("PORT")).toUInt());
    client.UserName = setting(QStringLiteral("KULLANICI"));
    client.Password = setting(QStringLiteral("SIFRE"));
    client.KnownHostsPath = knownHosts;
    client.DebugMode = true;
}

// A folder under /var/sftp owned by the test account, removed at the end.
class RemoteFolder {
public:
    RemoteFolder()
        : m_path(QStringLiteral("/var/sftp/qdtest-") +
                 QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        if (!QDir().mkpath(m_path))
            qFatal("cannot make %s", qPrintable(m_path));
        chownToAccount(m_path);
    }
    ~RemoteFolder() { QDir(m_path).removeRecursively(); }
    RemoteFolder(const RemoteFolder&) = delete;
    RemoteFolder& operator=(const RemoteFolder&) = delete;

    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    static void chownToAccount(const QString& path) {
        const passwd* account = getpwnam(setting(QStringLiteral("KULLANICI")).toLocal8Bit());
        if (!account || chown(path.toLocal8Bit(), account->pw_uid, account->pw_gid) != 0)
            qFatal("cannot give %s to the test account", qPrintable(path));
    }

private:
    QString m_path;
};

// An sshd of the test's own, in the foreground, with its own host key in dir.
class ThrowAwayServer {
public:
    ThrowAwayServer(const QString& dir, quint16 port) : m_port(port) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(serverScript(), {QStringLiteral("run"), dir, QString::number(port)});
        for (int i = 0; i < 100 && !portAnswers(port); ++i)
            QThread::msleep(100);
        if (!portAnswers(port))
            qFatal("throw-away sshd did not start: %s", m_process.readAll().constData());
    }
    ~ThrowAwayServer() {
        signalAll(SIGCONT);
        kill();
    }
    ThrowAwayServer(const ThrowAwayServer&) = delete;
    ThrowAwayServer& operator=(const ThrowAwayServer&) = delete;

    quint16 port() const { return m_port; }
    // The server and every connection it serves.
    void kill() {
        signalAll(SIGKILL);
        m_process.waitForFinished(10000);
    }
    void freeze() { signalAll(SIGSTOP); }
    // What sshd logged so far.
    QString log() {
        m_process.waitForReadyRead(200);
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }

private:
    // sshd's connection processes start sessions of their own, so walk the process tree.
    void signalAll(int signal) {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const qint64 root = m_process.processId();
        QList<qint64> tree{root};
        for (bool grown = true; grown;) {
            grown = false;
            for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                bool numeric = false;
                const qint64 pid = entry.toLongLong(&numeric);
                if (!numeric || tree.contains(pid))
                    continue;
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = stat.readAll();
                const qint64 parent =
                    text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
                if (tree.contains(parent)) {
                    tree.append(pid);
                    grown = true;
                }
            }
        }
        for (qint64 pid : tree)
            ::kill(pid_t(pid), signal);
    }

    quint16 m_port;
    QProcess m_process;
    QString m_log;
};

} // namespace sftptest
