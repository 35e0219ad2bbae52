// What the server's start-up is made of: the [MOBIL] settings, the program's title, the local
// address of the window and the worker threads of the transport.
#include "common/settings_file.h"
#include "mobile_server/core/local_address.h"
#include "mobile_server/core/program_title.h"
#include "mobile_server/core/server_settings.h"
#include "mobile_server/core/worker_pool.h"

#include <QFile>
#include <QHostAddress>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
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

    void localAddress_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<QList<quint32>>("addresses");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << true << QList<quint32>{0xC0A80114} << "192.168.1.20";
        QTest::newRow("several: the last one")
            << true << QList<quint32>{0x0A000001, 0xC0A80114, 0xAC100A05} << "172.16.10.5";
        QTest::newRow("lookup fails") << false << QList<quint32>{} << "";
        QTest::newRow("empty entry") << true << QList<quint32>{} << "";
    }

    void localAddress() {
        QFETCH(bool, found);
        QFETCH(QList<quint32>, addresses);
        QByteArray askedFor;
        const QString text =
            localaddress::LocalAddressText([&](const char* name) -> std::optional<QList<quint32>> {
                askedFor = name;
                return found ? std::optional(addresses) : std::nullopt;
            });
        QTEST(text, "text");
        QCOMPARE(askedFor,
                 QByteArray(qgetenv("HOSTNAME").isEmpty() ? askedFor : qgetenv("HOSTNAME")));
        QVERIFY(!askedFor.isEmpty());
    }

    // The machine's own lookup: an IPv4 address, or the empty text when its name does not resolve.
    void localAddressOfThisMachine() {
        const QString text = localaddress::LocalAddressText();
        QHostAddress address;
        QVERIFY2(text.isEmpty() || (address.setAddress(text) &&
                                    address.protocol() == QAbstractSocket::IPv4Protocol),
                 qPrintable(text));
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
