// The upload's tuning keys of the BULUT section (the in-flight bound and the retries), the
// recipients it encrypts to, and the login the upload, the restore and the report make of the
// section.
#include "cloud/cloud_login.h"
#include "cloud/cloud_settings.h"
#include "common/settings_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes a settings file in a fresh temporary directory, with the shared login lines plus
// extraLines, and returns what read makes of a snapshot of it; the directory is removed only after
// read returns.
template <typename Read> auto readWith(const QString& extraLines, Read read) {
    QTemporaryDir dir;
    const QString path = SettingsFile::pathIn(dir.path());
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    ini.write(("[BULUT]\nSUNUCU=10.0.0.5\nKULLANICI=magaza\nSIFRE=gizli\n" + extraLines).toUtf8());
    ini.close();
    return read(SettingsSnapshot(SettingsFile(path)));
}

std::variant<CloudSettings, QString> readWith(const QString& extraLines) {
    // Shorthand for the usual case, reading the whole cloud settings.
    return readWith(extraLines, readCloudSettings);
}

// Made by age-keygen.
const QString kFirst =
    QStringLiteral("age1wa9zqgn9cuszwtkzdgefx2mn3vn97f2lcp7u07p464xghs5hzvjszw2r8w");
// Two distinct recipients, used alone, together and in damaged forms.
const QString kSecond =
    QStringLiteral("age1fmgxc37shtj3wnrsjyptjych3a3t2vf66f2e8cvnh2suue8v655sngwzqh");

} // namespace

class TestCloudSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // When the keys are absent there are three retries and no write bound; retries must lie in 0
    // to 10 and the bound in 32767 to 16777216, both ends included, so 10 and 32767 pass while 11
    // and 32766 fail.
    void tuningKeys_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<qint64>("writeUnit"); // 0: no bound of the store's own
        QTest::addColumn<int>("retries");
        // Empty when the settings must be accepted; otherwise the key the refusal must name, and
        // the other columns go unchecked.
        QTest::addColumn<QString>("badKey");
        QTest::newRow("neither set") << QString() << qint64(0) << 3 << QString();
        QTest::newRow("retries off") << "YENIDEN_DENEME=0\n" << qint64(0) << 0 << QString();
        QTest::newRow("most retries") << "YENIDEN_DENEME=10\n" << qint64(0) << 10 << QString();
        QTest::newRow("too many retries") << "YENIDEN_DENEME=11\n"
                                          << qint64(0) << 0 << "YENIDEN_DENEME";
        QTest::newRow("negative retries") << "YENIDEN_DENEME=-1\n"
                                          << qint64(0) << 0 << "YENIDEN_DENEME";
        // A non-ASCII value checks that text which is not a number is refused rather than read as
        // zero.
        QTest::newRow("retries not a number") << "YENIDEN_DENEME=üç\n"
                                              << qint64(0) << 0 << "YENIDEN_DENEME";
        QTest::newRow("smallest bound") << "YAZMA_BLOGU=32767\n" << qint64(32767) << 3 << QString();
        QTest::newRow("largest bound") << "YAZMA_BLOGU=16777216\n"
                                       << qint64(16777216) << 3 << QString();
        QTest::newRow("bound too small") << "YAZMA_BLOGU=32766\n"
                                         << qint64(0) << 0 << "YAZMA_BLOGU";
        QTest::newRow("bound too large") << "YAZMA_BLOGU=16777217\n"
                                         << qint64(0) << 0 << "YAZMA_BLOGU";
    }
    void tuningKeys() {
        QFETCH(QString, lines);
        QFETCH(qint64, writeUnit);
        QFETCH(int, retries);
        QFETCH(QString, badKey);
        const auto read = readWith(lines);
        // A refused value fails the whole read with one fixed message naming BULUT and the key.
        if (!badKey.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(read));
            QCOMPARE(std::get<QString>(read),
                     QStringLiteral("Bulut ayarı eksik veya geçersiz: BULUT/%1. Buluta yükleme "
                                    "yapılmadı.")
                         .arg(badKey));
            return;
        }
        QVERIFY(std::holds_alternative<CloudSettings>(read));
        const CloudSettings& cloud = std::get<CloudSettings>(read);
        // A missing bound compares as 0, matching the column's convention.
        QCOMPARE(cloud.writeUnit.value_or(0), writeUnit);
        QCOMPARE(cloud.retries, retries);
    }

    void recipients_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QStringList>("recipients"); // {"-"}: refused, naming BULUT/ALICI
        const QStringList refused{"-"};
        // A missing, empty or blank ALICI reads as an empty list, not as an error.
        QTest::newRow("missing") << QString() << QStringList{};
        QTest::newRow("empty") << "ALICI=\n" << QStringList{};
        QTest::newRow("blanks only") << "ALICI=   \n" << QStringList{};
        QTest::newRow("one") << "ALICI=" + kFirst + "\n" << QStringList{kFirst};
        // Items are split at commas, and blanks around each item are trimmed.
        QTest::newRow("two, blanks around the comma") << "ALICI=" + kFirst + " ,  " + kSecond + "\n"
                                                      << QStringList{kFirst, kSecond};
        // The upper-case form is accepted and read back in lower case, as the expected list shows.
        QTest::newRow("upper case, as Bech32 allows") << "ALICI=" + kFirst.toUpper() + "\n"
                                                      << QStringList{kFirst};
        QTest::newRow("one character changed")
            << "ALICI=" + kFirst.left(20) + (kFirst[20] == u'q' ? u'p' : u'q') + kFirst.mid(21) +
                   "\n"
            << refused;
        QTest::newRow("second one malformed") << "ALICI=" + kFirst + ",age1abc\n" << refused;
        // An empty item, trailing or between two keys, refuses the whole list instead of being
        // skipped.
        QTest::newRow("trailing comma") << "ALICI=" + kFirst + ",\n" << refused;
        QTest::newRow("empty item between") << "ALICI=" + kFirst + ", ," + kSecond + "\n"
                                            << refused;
        // Only the comma separates items, so a semicolon leaves one item that is not a valid
        // recipient.
        QTest::newRow("semicolons") << "ALICI=" + kFirst + ";" + kSecond + "\n" << refused;
        QTest::newRow("a secret key")
            << "ALICI=AGE-SECRET-KEY-1PDNK4PKSKKUDN3Q5FANES567JHDV6LDTRQ0SFE0T7YRYE9SRM6SSM97ZAW\n"
            << refused;
    }
    void recipients() {
        QFETCH(QString, lines);
        QFETCH(QStringList, recipients);
        const auto read = readWith(lines, readCloudRecipients);
        // A list holding only "-" marks rows that must be refused.
        if (recipients == QStringList{"-"}) {
            QVERIFY(std::holds_alternative<QString>(read));
            QCOMPARE(std::get<QString>(read),
                     QStringLiteral("Bulut ayarı eksik veya geçersiz: BULUT/ALICI. Buluta yükleme "
                                    "yapılmadı."));
            // The login keys stay readable for the restore and the report.
            QVERIFY(std::holds_alternative<CloudSettings>(readWith(lines)));
            return;
        }
        QVERIFY(std::holds_alternative<std::vector<AgeRecipient>>(read));
        QStringList got;
        for (const AgeRecipient& r : std::get<std::vector<AgeRecipient>>(read))
            got << QString::fromLatin1(r.toString());
        QCOMPARE(got, recipients);
    }

    void login() {
        // Adds the port, the host key fingerprint and the write bound to the shared login lines.
        const auto read = readWith("PORT=2201\nANAHTAR=SHA256:abc\nYAZMA_BLOGU=65536\n");
        QVERIFY(std::holds_alternative<CloudSettings>(read));
        // The second argument is the local folder the known hosts file is placed in.
        const RemoteLogin login = cloudLogin(std::get<CloudSettings>(read), "/srv/magaza");
        QCOMPARE(login.host, QStringLiteral("10.0.0.5"));
        QCOMPARE(login.port, quint16(2201));
        QCOMPARE(login.userName, QStringLiteral("magaza"));
        QCOMPARE(login.password, QStringLiteral("gizli"));
        QCOMPARE(login.hostKeyFingerprint, QStringLiteral("SHA256:abc"));
        // The key the store's upload recorded is the one the tools check.
        QCOMPARE(login.knownHostsPath, QStringLiteral("/srv/magaza/known_hosts"));
        // No line in the file sets this remote folder, so cloudLogin supplies it itself.
        QCOMPARE(login.folder, QStringLiteral("/var/sftp/"));
        QCOMPARE(login.writeUnit, std::optional<qint64>(65536));
        // No line here sets either flag, so both stay off.
        QVERIFY(!login.passwordOnly);
        QVERIFY(!login.trace);
    }
};

QTEST_GUILESS_MAIN(TestCloudSettings)
#include "test_cloud_settings.moc"
