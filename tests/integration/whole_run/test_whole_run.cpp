#include "backup_service/gui/main_form.h"
#include "common/settings_file.h"
#include "store_fixture.h"
#include "support/fixed_clock.h"
#include "support/form_children.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QStringList kTables = {"URUNLER", "UFIYDEG", "STOK", "SBASLIK", "firmabilgi"};

} // namespace

// A scheduled run from the timer tick to the archive on the SSH server and the date in the
// store database, on the real Firebird and OpenSSH servers.
class TestWholeRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Encrypted (BULUT/ALICI), the copy on the server opens with the age tool to the archive.
    void scheduledRunEndToEnd_data() {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }
    void scheduledRunEndToEnd() {
        QFETCH(bool, encrypted);
        QVERIFY2(fbtest::useTurkishLocale(), "tr_TR.UTF-8 is missing: run scripts/setup");
        fbtest::StoreDirectory store;
        QVERIFY(store.isValid());
        QCOMPARE(store.makeStoreDb({QStringLiteral("--size"), QStringLiteral("tiny"),
                                    QStringLiteral("--firma-rows"), QStringLiteral("3")}),
                 QString());
        const QString id = QString::number(QRandomGenerator::global()->bounded(10000000, 99999999));
        const QString remote =
            QStringLiteral("/var/sftp/%1-1.zip%2").arg(id, encrypted ? ".age" : "");
        const auto removeRemote = qScopeGuard([&] { QFile::remove(remote); });
        QTemporaryDir keys;
        const QString identity = keys.filePath(QStringLiteral("identity.txt"));
        QString recipientLine;
        if (encrypted) {
            QCOMPARE(fbtest::run(QStringLiteral("age-keygen"), {QStringLiteral("-o"), identity})
                         .exitCode,
                     0);
            const auto recipient =
                fbtest::run(QStringLiteral("age-keygen"), {QStringLiteral("-y"), identity});
            QCOMPARE(recipient.exitCode, 0);
            recipientLine = QStringLiteral("ALICI=%1\r\n").arg(recipient.text.trimmed());
        }
        QFile ini(SettingsFile::pathIn(store.path()));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            QStringLiteral("[BAGLANTI]\r\nDB_ADRES=localhost:%1\r\nSUNUCU_IP=localhost\r\n"
                           "DB_SIFRE=%2\r\n[BULUT]\r\nMAGAZA_NO=%3\r\nSUNUCU=%4\r\nPORT=%5\r\n"
                           "KULLANICI=%6\r\nSIFRE=%7\r\nIP_SERVISI=http://127.0.0.1:9\r\n%8"
                           "[YEDEKLEME_SAATLERI]\r\nSAAT1=09:50\r\nSAAT2=18:50\r\n")
                .arg(store.database(), fbtest::serverPassword(), id,
                     serverSetting("BULUT", "SUNUCU"), serverSetting("BULUT", "PORT"),
                     serverSetting("BULUT", "KULLANICI"), serverSetting("BULUT", "SIFRE"),
                     recipientLine)
                .toUtf8());
        ini.close();

        // The programs run in the store's folder; the archive paths are relative to it.
        const QString before = QDir::currentPath();
        QDir::setCurrent(store.path());
        const auto restoreDirectory = qScopeGuard([&] { QDir::setCurrent(before); });
        FixedClock clock(QDateTime(QDate(2026, 3, 5), QTime(9, 50, 30)));
        ScriptedDialogs dialogs;
        TMainForm::Environment env;
        env.clock = &clock;
        env.workingDirectory = store.path();
        env.dialogs = &dialogs;
        env.exitProcess = [](int code) { QFAIL(qPrintable(QStringLiteral("exit %1").arg(code))); };
        env.localAddress = [] { return QStringLiteral("192.168.1.20"); };
        env.externalAddress = [](const QString&) { return QString(); };
        QStringList standardError;
        env.standardError = [&](const QString& line) { standardError << line; };
        TMainForm form(env);
        form.ipWatch().check();

        form.Timer1Timer();
        QStringList lines;
        for (int i = 0; i < child<QListWidget>(form, "ListBox1")->count(); ++i)
            lines << child<QListWidget>(form, "ListBox1")->item(i)->text();
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
        QVERIFY2(lines.last().endsWith(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")),
                 qPrintable(lines.join('\n')));

        // The archive on the server holds a backup that restores to the same rows; encrypted, it
        // is the local archive's bytes once the age tool opens it.
        QTemporaryDir unpacked;
        QString archive = remote;
        if (encrypted) {
            archive = keys.filePath(QStringLiteral("opened.zip"));
            const auto opened = fbtest::run(QStringLiteral("age"),
                                            {QStringLiteral("-d"), QStringLiteral("-i"), identity,
                                             QStringLiteral("-o"), archive, remote});
            QVERIFY2(opened.exitCode == 0, qPrintable(opened.text));
            QFile local(store.path() + QStringLiteral("/db/%1.zip").arg(id));
            QFile copy(archive);
            QVERIFY(local.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), local.readAll());
            QVERIFY(!QFile::exists(QStringLiteral("/var/sftp/%1-1.zip").arg(id)));
        }
        const auto unzip =
            fbtest::run(QStringLiteral("unzip"), {archive, QStringLiteral("-d"), unpacked.path()});
        QCOMPARE(unzip.exitCode, 0);
        const QString fbk = unpacked.filePath(QStringLiteral("2013.fbk"));
        QVERIFY(QFile::exists(fbk));
        const QString restored = store.path() + QStringLiteral("/db/restored.fdb");
        const auto gbak =
            fbtest::run(QStringLiteral("gbak"),
                        {QStringLiteral("-c"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                         QStringLiteral("-password"), fbtest::serverPassword(), fbk,
                         QStringLiteral("localhost:") + restored});
        QVERIFY2(gbak.exitCode == 0, qPrintable(gbak.text));
        for (const QString& table : kTables) {
            const QString count = QStringLiteral("select count(*) from ") + table + u';';
            const QString rows = fbtest::isqlValue(store.database(), count);
            QVERIFY2(rows.toInt() > 0, qPrintable(table + QStringLiteral(": ") + rows));
            QCOMPARE(fbtest::isqlValue(restored, count), rows);
        }

        // Four milestones in order, in the folder cut out of DB_ADRES.
        QFile log(store.path() + QStringLiteral("/Yedek_Log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString stamp = localeformat::timestampText(clock.now());
        QCOMPARE(QString::fromUtf8(log.readAll()),
                 stamp + QStringLiteral(" : Yedekleme Başladı\r\n") + stamp +
                     QStringLiteral(" : Yedekleme Başarıyla Bitti\r\n") + stamp +
                     QStringLiteral(" : Buluta Yükleme Başladı\r\n") + stamp +
                     QStringLiteral(" : Buluta Yükleme Bitti\r\n"));

        // Every firmabilgi row holds the run's timestamp text.
        QCOMPARE(fbtest::isqlValue(store.database(),
                                   QStringLiteral("select count(*) from firmabilgi where "
                                                  "SONYEDEKTARIHI is distinct from '%1';")
                                       .arg(stamp)),
                 QStringLiteral("0"));
        QCOMPARE(
            fbtest::isqlValue(store.database(), QStringLiteral("select count(*) from firmabilgi;")),
            QStringLiteral("3"));

        QCOMPARE(child<QLabel>(form, "Label11")->text(), QStringLiteral("0 Bytes"));
        QCOMPARE(child<QLabel>(form, "Label12")->text(), QStringLiteral("%100"));
        QVERIFY(form.findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());
        QVERIFY(!form.service().runs().busy());
        QCOMPARE(form.service().runs().slot(), 1);

        // A second tick in the same minute does not run the slot again; the next day's does, on
        // the same client, data module and library.
        child<QListWidget>(form, "ListBox1")->clear();
        clock.setTime(9, 50, 59);
        form.Timer1Timer();
        QCOMPARE(child<QListWidget>(form, "ListBox1")->count(), 0);
        clock.set(QDateTime(QDate(2026, 3, 6), QTime(9, 50, 20)));
        form.Timer1Timer();
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join('\n')));
        QVERIFY(child<QListWidget>(form, "ListBox1")
                    ->item(child<QListWidget>(form, "ListBox1")->count() - 1)
                    ->text()
                    .endsWith(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QVERIFY(QFile::exists(remote));
        QCOMPARE(standardError, QStringList());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestWholeRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_whole_run.moc"
