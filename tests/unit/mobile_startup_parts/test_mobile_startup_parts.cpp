// What the server's start-up is made of: the [MOBIL] settings, the program's title, the local
// address of the window and the worker threads of the transport.
#include "common/settings_file.h"
#include "mobile_server/core/local_address.h"
#include "mobile_server/core/operations_log.h"
#include "mobile_server/core/program_title.h"
#include "mobile_server/core/server_settings.h"
#include "mobile_server/core/tls_credentials.h"
#include "mobile_server/core/worker_pool.h"
#include "support/fixed_clock.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSslKey>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <latch>

class TestMobileStartupParts : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void settings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("port");
        QTest::addColumn<qsizetype>("maxLine");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("error");

        const qsizetype mib64 = qsizetype(64) * 1024 * 1024;
        QTest::newRow("no section") << QByteArray("[BAGLANTI]\nSUNUCU_IP=localhost\n") << 211
                                    << mib64 << false << QString();
        QTest::newRow("all keys")
            << QByteArray("[MOBIL]\nPORT=2110\nKULLANICI=mobil\nSIFRE=s\nAZAMI_SATIR=1048576\n")
            << 2110 << qsizetype(1048576) << true << QString();
        QTest::newRow("user without password") << QByteArray("[MOBIL]\nKULLANICI=mobil\nSIFRE=\n")
                                               << 211 << mib64 << false << QString();
        QTest::newRow("password without user")
            << QByteArray("[MOBIL]\nSIFRE=s\n") << 211 << mib64 << false << QString();
        QTest::newRow("port not a number")
            << QByteArray("[MOBIL]\nPORT=iki yüz\n") << 0 << qsizetype(0) << false
            << "must be a whole number from 1 to 65535, not \"iki yüz\"";
        QTest::newRow("port zero") << QByteArray("[MOBIL]\nPORT=0\n") << 0 << qsizetype(0) << false
                                   << "from 1 to 65535, not \"0\"";
        QTest::newRow("line limit too small")
            << QByteArray("[MOBIL]\nAZAMI_SATIR=10\n") << 0 << qsizetype(0) << false
            << "Key AZAMI_SATIR of section [MOBIL]";
    }

    void settings() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(QStringLiteral("qdayarlar.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();
        try {
            const ServerSettings s = readServerSettings(SettingsFile(path));
            QVERIFY2(error.isEmpty(), "accepted");
            QTEST(int(s.port), "port");
            QTEST(s.maxLineBytes, "maxLine");
            QTEST(s.login.has_value(), "login");
        } catch (const ServerSettingsError& e) {
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }

    void transportSettings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("maxSessions");
        QTest::addColumn<QString>("error");

        QTest::newRow("defaults: plain, no limits") << QByteArray("[MOBIL]\nPORT=2110\n") << ""
                                                    << "" << 0 << 0 << "";
        QTest::newRow("relative to the settings folder, limits set")
            << QByteArray("[MOBIL]\nSERTIFIKA=tls/sunucu.pem\nOZEL_ANAHTAR=../anahtar.pem\n"
                          "BOSTA_SURE=120\nEN_FAZLA_OTURUM=300\n")
            << "/tls/sunucu.pem"
            << "/../anahtar.pem" << 120 << 300 << "";
        QTest::newRow("absolute paths")
            << QByteArray("[MOBIL]\nSERTIFIKA=/etc/q/s.pem\nOZEL_ANAHTAR=/etc/q/k.pem\n")
            << "=/etc/q/s.pem"
            << "=/etc/q/k.pem" << 0 << 0 << "";
        QTest::newRow("zero is off")
            << QByteArray("[MOBIL]\nBOSTA_SURE=0\nEN_FAZLA_OTURUM=0\n") << ""
            << "" << 0 << 0 << "";
        QTest::newRow("certificate without key")
            << QByteArray("[MOBIL]\nSERTIFIKA=s.pem\n") << ""
            << "" << 0 << 0
            << "Keys SERTIFIKA and OZEL_ANAHTAR of section [MOBIL] in %1 go together";
        QTest::newRow("key without certificate")
            << QByteArray("[MOBIL]\nOZEL_ANAHTAR=k.pem\n") << ""
            << "" << 0 << 0 << "Keys SERTIFIKA and OZEL_ANAHTAR";
        QTest::newRow("idle negative")
            << QByteArray("[MOBIL]\nBOSTA_SURE=-5\n") << ""
            << "" << 0 << 0
            << "Key BOSTA_SURE of section [MOBIL] in %1 must be a whole number from 0 to 86400";
        QTest::newRow("session limit not a number")
            << QByteArray("[MOBIL]\nEN_FAZLA_OTURUM=çok\n") << ""
            << "" << 0 << 0
            << "Key EN_FAZLA_OTURUM of section [MOBIL] in %1 must be a whole number from 0 to "
               "1000000, not \"çok\"";
    }

    // Paths: "" none, "/x" the settings folder followed by /x (cleaned), "=x" exactly x.
    void transportSettings() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(QStringLiteral("qdayarlar.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file);
        f.close();
        const auto expected = [&](const QString& form) {
            if (form.startsWith(u'='))
                return form.mid(1);
            return form.isEmpty() ? form : QDir::cleanPath(m_dir.path() + form);
        };
        try {
            const ServerSettings s = readServerSettings(SettingsFile(path));
            QVERIFY2(error.isEmpty(), "accepted");
            QFETCH(QString, certificate);
            QFETCH(QString, key);
            QCOMPARE(s.certificatePath, expected(certificate));
            QCOMPARE(s.privateKeyPath, expected(key));
            QCOMPARE(s.tls(), !certificate.isEmpty());
            QTEST(s.idleSeconds, "idle");
            QTEST(s.maxSessions, "maxSessions");
        } catch (const ServerSettingsError& e) {
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).startsWith(error.arg(path)),
                     e.what());
        }
    }

    void tlsCredentials_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        const QString tls = QStringLiteral(QD_SOURCE_DIR "/tests/fixtures/tls/");
        QTest::newRow("EC key and certificate") << tls + "server.pem" << tls + "server.key"
                                                << "";
        QTest::newRow("no certificate file")
            << tls + "yok.pem" << tls + "server.key"
            << "Cannot read " + tls + "yok.pem (key SERTIFIKA of section [MOBIL]): ";
        QTest::newRow("no key file")
            << tls + "server.pem" << tls + "yok.key"
            << "Cannot read " + tls + "yok.key (key OZEL_ANAHTAR of section [MOBIL]): ";
        QTest::newRow("a key where the certificate belongs")
            << tls + "server.key" << tls + "server.key"
            << tls + "server.key (key SERTIFIKA of section [MOBIL]) holds no PEM certificate";
        QTest::newRow("a certificate where the key belongs")
            << tls + "server.pem" << tls + "ca.pem"
            << tls + "ca.pem (key OZEL_ANAHTAR of section [MOBIL]) holds no unencrypted PEM "
                     "private key (RSA, EC or DSA)";
        QTest::newRow("the key of another certificate")
            << tls + "server.pem" << tls + "selfsigned.key"
            << "The private key in " + tls +
                   "selfsigned.key (OZEL_ANAHTAR) does not fit the "
                   "certificate in " +
                   tls + "server.pem (SERTIFIKA): a TLS handshake with it fails: ";
    }

    void tlsCredentials() {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, error);
        try {
            const QSslConfiguration c = serverTlsConfiguration(certificate, key);
            QVERIFY2(error.isEmpty(), "accepted");
            QCOMPARE(c.localCertificate().subjectInfo(QSslCertificate::CommonName),
                     QStringList{"localhost"});
            QCOMPARE(c.privateKey().algorithm(), QSsl::Ec);
            QCOMPARE(c.protocol(), QSsl::TlsV1_2OrLater);
            const QString fingerprint = certificateFingerprint(c.localCertificate());
            QVERIFY2(
                QRegularExpression("^([0-9A-F]{2}:){31}[0-9A-F]{2}$").match(fingerprint).hasMatch(),
                qPrintable(fingerprint));
        } catch (const TlsSetupError& e) {
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).startsWith(error), e.what());
        }
    }

    // A log file that cannot be written costs one note on standard error; the lines still go
    // there.
    void operationsLogWithoutItsFile() {
        const FixedClock clock;
        QStringList errorLines;
        OperationsLog log(m_dir.filePath(QStringLiteral("yok")), clock,
                          [&](const QString& line) { errorLines << line; });
        log.write(QStringLiteral("session 1 opened"));
        log.write(QStringLiteral("session 1 closed"));
        const QString stamp = localeformat::timestampText(clock.now()) + u' ';
        QCOMPARE(errorLines.size(), 3);
        QCOMPARE(errorLines[0], stamp + "session 1 opened");
        QVERIFY2(errorLines[1].startsWith("cannot write " + m_dir.filePath("yok/Mobil_Log.txt") +
                                          ", session lines go to standard error only: "),
                 qPrintable(errorLines[1]));
        QCOMPARE(errorLines[2], stamp + "session 1 closed");
    }

    // logrotate moves the file away while the server runs: the next line starts a new file and
    // the moved one keeps only what was written before.
    void operationsLogMovedAway() {
        const QTemporaryDir dir;
        const FixedClock clock;
        OperationsLog log(dir.path(), clock, [](const QString&) {});
        const QString path = dir.filePath(QLatin1String(OperationsLog::kFileName));
        log.write(QStringLiteral("session 1 opened"));
        QVERIFY(QFile::rename(path, path + ".1"));
        log.write(QStringLiteral("session 1 closed"));
        const QByteArray stamp = localeformat::timestampText(clock.now()).toUtf8() + ' ';
        const auto contents = [](const QString& name) {
            QFile file(name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };
        QCOMPARE(contents(path + ".1"), stamp + "session 1 opened\r\n");
        QCOMPARE(contents(path), stamp + "session 1 closed\r\n");
    }

    void loginComparison() {
        const Credentials c(QStringLiteral("mobil"), QStringLiteral("Şifre"));
        QVERIFY(c.matches(QStringLiteral("mobil"), QStringLiteral("Şifre")));
        QVERIFY(!c.matches(QStringLiteral("mobil"), QStringLiteral("şifre")));
        QVERIFY(!c.matches(QStringLiteral("Mobil"), QStringLiteral("Şifre")));
        QVERIFY(!c.matches(QStringLiteral("mobil"), QStringLiteral("Şifre") + QChar(0)));
        QVERIFY(!c.matches(QString(), QString()));
    }

    void programTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/opt/quendra/qdsunucu"
                               << "qdsunucu";
        QTest::newRow("Windows style name") << "C:/Quendra/QDSUNUCU.EXE"
                                            << "Qdsunucu";
        QTest::newRow("cut at the first dot") << "./QdSunucu.v2.bin"
                                              << "Qdsunucu";
        QTest::newRow("no folder") << "qdsunucu"
                                   << "qdsunucu";
        QTest::newRow("dot first") << "/x/.gizli"
                                   << "";
    }

    void programTitle() {
        QFETCH(QString, path);
        QTEST(::programTitle(path), "title");
    }

    // Addresses are written "10.0.0.5 127.0.1.1"; an entry of "-" is a failed lookup.
    void localAddress_data() {
        QTest::addColumn<QString>("hostEntry");
        QTest::addColumn<QString>("interfaces");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << "192.168.1.20"
                             << "10.0.0.7"
                             << "192.168.1.20";
        QTest::newRow("several: the last one") << "10.0.0.1 192.168.1.20 172.16.10.5"
                                               << "10.0.0.1"
                                               << "172.16.10.5";
        QTest::newRow("lookup fails") << "-"
                                      << "192.168.1.20"
                                      << "";
        QTest::newRow("empty entry") << ""
                                     << "192.168.1.20"
                                     << "";
        QTest::newRow("loopback-only entry: first interface outside loopback")
            << "127.0.1.1"
            << "127.0.0.1 192.168.1.20 10.0.0.7"
            << "192.168.1.20";
        QTest::newRow("several loopback addresses: first interface outside loopback")
            << "127.0.1.1 127.0.0.1"
            << "10.0.0.7 192.168.1.20"
            << "10.0.0.7";
        QTest::newRow("loopback beside another address: the last one") << "192.168.1.20 127.0.1.1"
                                                                       << "10.0.0.7"
                                                                       << "127.0.1.1";
        QTest::newRow("loopback-only entry, loopback-only interfaces") << "127.0.1.1 127.0.0.1"
                                                                       << "127.0.0.1"
                                                                       << "127.0.0.1";
        QTest::newRow("loopback-only entry, no interfaces") << "127.0.1.1"
                                                            << ""
                                                            << "127.0.1.1";
    }

    void localAddress() {
        QFETCH(QString, hostEntry);
        QFETCH(QString, interfaces);
        const auto list = [](const QString& text) {
            hostaddresses::AddressList l;
            for (const QString& a : text.split(u' ', Qt::SkipEmptyParts))
                l.push_back(QHostAddress(a).toIPv4Address());
            return l;
        };
        QByteArray askedFor;
        const QString text = localaddress::LocalAddressText(
            [&](const char* name) -> std::optional<hostaddresses::AddressList> {
                askedFor = name;
                if (hostEntry == u"-")
                    return std::nullopt;
                return list(hostEntry);
            },
            [&] { return list(interfaces); });
        QTEST(text, "text");
        QCOMPARE(askedFor,
                 QByteArray(qgetenv("HOSTNAME").isEmpty() ? askedFor : qgetenv("HOSTNAME")));
        QVERIFY(!askedFor.isEmpty());
    }

    // The machine's own lookup: an IPv4 address, or the empty text when its name does not resolve.
    // A host name that maps to loopback alone (Debian's 127.0.1.1) shows an interface's address
    // when the machine has one outside loopback.
    void localAddressOfThisMachine() {
        const QString text = localaddress::LocalAddressText();
        QHostAddress address;
        QVERIFY2(text.isEmpty() || (address.setAddress(text) &&
                                    address.protocol() == QAbstractSocket::IPv4Protocol),
                 qPrintable(text));
        const QHostInfo host = QHostInfo::fromName(QHostInfo::localHostName());
        QList<QHostAddress> entry;
        for (const QHostAddress& a : host.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                entry << a;
        QStringList outside;
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                outside << a.toString();
        const bool loopbackOnly =
            !entry.isEmpty() && std::all_of(entry.begin(), entry.end(),
                                            [](const QHostAddress& a) { return a.isLoopback(); });
        if (loopbackOnly && !outside.isEmpty())
            QVERIFY2(outside.contains(text), qPrintable(text + " not in " + outside.join(u' ')));
    }

    // Each job has a thread for its whole run; idle threads beyond the kept number end.
    void workerThreads() {
        WorkerPool pool(3);
        QCOMPARE(pool.threadCount(), 3);
        QTRY_COMPARE(pool.idleCount(), 3);

        std::latch running(5);
        std::latch release(1);
        for (int i = 0; i < 5; ++i)
            pool.run([&] {
                running.count_down();
                release.wait();
            });
        // Five jobs at once: five threads, none shared.
        running.wait();
        QCOMPARE(pool.threadCount(), 5);
        QCOMPARE(pool.idleCount(), 0);
        release.count_down();
        QTRY_COMPARE(pool.idleCount(), 3);
        QTRY_COMPARE(pool.threadCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestMobileStartupParts)
#include "test_mobile_startup_parts.moc"
