// Host key fingerprints and known_hosts files, checked against OpenSSH's own ssh-keygen.
#include "cloud/ssh2/ssh2_exception.h"
#include "cloud/ssh2/ssh2_known_hosts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A fresh key pair made by ssh-keygen: its blob and the fingerprint ssh-keygen prints for it.
struct KeygenKey {
    QByteArray blob;
    QString fingerprint;
    QString publicLine;
};

KeygenKey makeKey(const QString& dir, const QString& type) {
    const QString path = dir + QStringLiteral("/key_") + type;
    run(QStringLiteral("ssh-keygen"), {"-q", "-t", type, "-N", "", "-f", path});
    QFile pub(path + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly))
        qFatal("no public key");
    const QString line = QString::fromUtf8(pub.readAll()).trimmed();
    const QString printed = run(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", path});
    return {QByteArray::fromBase64(line.section(QLatin1Char(' '), 1, 1).toLatin1()),
            printed.section(QLatin1Char(' '), 1, 1), line};
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

class TestKnownHosts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fingerprintAsOpenSshPrintsIt_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("ed25519") << "ed25519";
        QTest::newRow("ecdsa") << "ecdsa";
        QTest::newRow("rsa") << "rsa";
    }
    void fingerprintAsOpenSshPrintsIt() {
        QFETCH(QString, type);
        QTemporaryDir dir;
        const KeygenKey key = makeKey(dir.path(), type);
        QCOMPARE(ssh2::fingerprintSha256(key.blob), key.fingerprint);
        QVERIFY(ssh2::isSha256Fingerprint(key.fingerprint));
    }

    void fingerprintForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("openssh form")
            << "SHA256:dBqDseFWyZB4BFdftH1jJo338PkHEG4HAkGinHLdLY8" << true;
        QTest::newRow("with padding")
            << "SHA256:dBqDseFWyZB4BFdftH1jJo338PkHEG4HAkGinHLdLY8=" << false;
        QTest::newRow("too short") << "SHA256:dBqDseFWyZB4BFdftH1jJo338PkHEG4HAkGinHLdLY" << false;
        QTest::newRow("md5 form") << "MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48" << false;
        QTest::newRow("no prefix") << "dBqDseFWyZB4BFdftH1jJo338PkHEG4HAkGinHLdLY8" << false;
        QTest::newRow("lower-case prefix")
            << "sha256:dBqDseFWyZB4BFdftH1jJo338PkHEG4HAkGinHLdLY8" << false;
        QTest::newRow("empty") << "" << false;
    }
    void fingerprintForm() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ssh2::isSha256Fingerprint(text), valid);
    }

    void hostNames_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::newRow("standard port") << "10.1.2.3" << 22 << "10.1.2.3";
        QTest::newRow("other port") << "127.0.0.1" << 2222 << "[127.0.0.1]:2222";
    }
    void hostNames() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, name);
        QCOMPARE(ssh2::knownHostName(host, quint16(port)), name);
    }

    // What we append, OpenSSH finds (ssh-keygen -F), and we find again.
    void addedLineIsOpenSshFormat() {
        QTemporaryDir dir;
        const KeygenKey key = makeKey(dir.path(), QStringLiteral("ed25519"));
        const QString path = dir.filePath(QStringLiteral("known_hosts"));
        writeFile(path, "# comment without newline at the end");
        ssh2::KnownHosts(path).add(QStringLiteral("127.0.0.1"), 2222, key.blob);
        const QString found =
            run(QStringLiteral("ssh-keygen"), {"-F", "[127.0.0.1]:2222", "-f", path, "-l"});
        QVERIFY2(found.contains(key.fingerprint), qPrintable(found));
        const auto keys = ssh2::KnownHosts(path).keysFor(QStringLiteral("127.0.0.1"), 2222);
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys.front(), key.blob);
        QVERIFY(ssh2::KnownHosts(path).keysFor(QStringLiteral("127.0.0.1"), 22).empty());
    }

    // Lines written by OpenSSH's tools: hashed (ssh-keygen -H), lists, markers, comments.
    void readsOpenSshLines_data() {
        QTest::addColumn<QString>("hostField");
        QTest::addColumn<bool>("hashed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain") << "[127.0.0.1]:2222" << false << true;
        QTest::newRow("hashed by ssh-keygen -H") << "[127.0.0.1]:2222" << true << true;
        QTest::newRow("in a list") << "server.example,[127.0.0.1]:2222" << false << true;
        QTest::newRow("other port") << "[127.0.0.1]:2223" << false << false;
        QTest::newRow("hashed other host") << "[127.0.0.2]:2222" << true << false;
        QTest::newRow("negated") << "![127.0.0.1]:2222" << false << false;
        QTest::newRow("wildcard") << "[127.0.0.*]:2222" << false << false;
    }
    void readsOpenSshLines() {
        QFETCH(QString, hostField);
        QFETCH(bool, hashed);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        const KeygenKey key = makeKey(dir.path(), QStringLiteral("ecdsa"));
        const QString path = dir.filePath(QStringLiteral("known_hosts"));
        const QString keyPart = key.publicLine.section(QLatin1Char(' '), 0, 1);
        writeFile(path, ("# made by the test\n\n@revoked * " + keyPart + "\n" + hostField + " " +
                         keyPart + " comment\n")
                            .toUtf8());
        if (hashed)
            run(QStringLiteral("ssh-keygen"), {"-H", "-f", path});
        const auto keys = ssh2::KnownHosts(path).keysFor(QStringLiteral("127.0.0.1"), 2222);
        QCOMPARE(keys.size(), size_t(matches ? 1 : 0));
        if (matches)
            QCOMPARE(keys.front(), key.blob);
    }

    void missingFileKnowsNothing() {
        QTemporaryDir dir;
        QVERIFY(ssh2::KnownHosts(dir.filePath(QStringLiteral("none")))
                    .keysFor(QStringLiteral("127.0.0.1"), 2222)
                    .empty());
    }

    void unwritableFileNamed() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("no/such/folder/known_hosts"));
        try {
            ssh2::KnownHosts(path).add(QStringLiteral("h"), 22, QByteArray("\0\0\0\1x", 5));
            QFAIL("no exception");
        } catch (const ESSH2Exception& e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestKnownHosts)
#include "test_ssh2_known_hosts.moc"
