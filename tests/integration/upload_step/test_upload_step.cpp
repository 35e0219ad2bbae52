#include "backup_service/core/data_module.h"
#include "backup_service/core/retry_schedule.h"
#include "backup_service/core/run_controller.h"
#include "backup_service/core/upload_step.h"
#include "cloud/slot_names.h"
#include "cloud/ssh2/sftp_remote_store.h"
#include "sftp_test_support.h"
#include "support/fixed_clock.h"
#include "support/line_simulator.h"
#include "support/quiet_view.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <memory>
#include <optional>
#include <thread>

using namespace sftptest;

namespace {

QByteArray randomBytes(qsizetype n) {
    QByteArray data(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), n / 4);
    return data;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One store: a working folder with its settings and archive, and an upload step over it.
struct Store : QuietView, RunSteps, LastBackupRecord {
    QTemporaryDir dir;
    QString id = QString::number(QRandomGenerator::global()->bounded(100000000, 999999999));
    FixedClock clock;
    QStringList status;
    QStringList log;
    QStringList recorded;
    // What the run wrote to standard error.
    QStringList failures;
    QList<std::pair<quint64, quint64>> progress;
    bool online = true;
    bool backupFailed = false;
    std::optional<bool> completed;
    QString failure;
    int timerOn = 0;
    std::function<void(quint64, quint64)> onProgress;
    std::function<void(bool&)> onAuthFailed = [](bool& go) { go = false; };
    // The keyboard-interactive question; without it the password is left as it is.
    std::function<void(QString&)> onKeyboardInteractive;
    // The waits before retries, in seconds; onWait stands in for the time passing.
    QList<int> waits;
    std::function<void()> onWait;
    // Without it the step waits on the machine's clock.
    bool injectWait = true;
    // What the retries' waits are drawn from; the middle of every draw gives the nominal waits.
    RetrySchedule::Draw draw = [] { return 0.5; };
    bool stopAsked = false;
    std::function<void(const QString&)> onStatus;
    RunContext context{*this, clock, dir.path()};
    std::unique_ptr<RunController> runs = std::make_unique<RunController>(context, *this);
    SftpRemoteStore sftp;
    std::function<void(SlotReplace::Step)> onReplaceStep;

    explicit Store(quint16 port = 0, const QString& password = setting(QStringLiteral("SIFRE"))) {
        QDir(dir.path()).mkpath(QStringLiteral("db"));
        QFile ini(SettingsFile::pathIn(dir.path()));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[BULUT]\nSUNUCU=%1\nPORT=%2\nKULLANICI=%3\nSIFRE=%4\n")
                      .arg(setting(QStringLiteral("SUNUCU")))
                      .arg(port ? QString::number(port) : setting(QStringLiteral("PORT")))
                      .arg(setting(QStringLiteral("KULLANICI")), password)
                      .toUtf8());
    }

    void addStatusText(const QString& line) override {
        status << line.mid(localeformat::timestampText(clock.now()).size());
        if (onStatus)
            onStatus(status.last());
    }
    void writeLog(const QString& line) override { log << line; }
    void reportFailure(const QString& reason) override { failures << reason; }
    void letEventsThrough() override {
        if (stopAsked)
            throw RunStopped();
    }
    QString firstTime() const override { return QStringLiteral("09:50"); }
    QString secondTime() const override { return QStringLiteral("18:50"); }
    void setScheduleEnabled(bool on) override { timerOn += on ? 1 : 0; }
    bool isOnline() const override { return online; }
    bool retryLogin() override {
        bool go = false;
        onAuthFailed(go);
        return go;
    }
    void keyboardInteractivePassword(QString& password) override {
        if (onKeyboardInteractive)
            onKeyboardInteractive(password);
    }
    void showProgress(const QString&, quint64 done, quint64 total) override {
        progress << std::pair{done, total};
        if (onProgress)
            onProgress(done, total);
    }

    std::optional<QString> storeIdentifier() override { return id; }
    void backupStep() override {
        if (backupFailed)
            throw std::runtime_error("backup failed");
    }
    void uploadStep() override { upload(); }

    void recordLastBackup(const QDateTime& t) override {
        recorded << localeformat::timestampText(t);
    }

    ~Store() {
        for (const char* slot : {"-1.zip", "-2.zip", "-1.zip.age", "-2.zip.age"})
            for (const char* suffix : {"", ".part", ".eski"})
                QFile::remove(remote(QString::fromLatin1(slot) + QString::fromLatin1(suffix)));
    }

    // The identity file of the chain's key, made by the age tool, and its recipient in ALICI.
    QString identity;
    void encryptToNewKey() {
        identity = dir.filePath(QStringLiteral("identity.txt"));
        QCOMPARE(QProcess::execute(QStringLiteral("age-keygen"), {QStringLiteral("-o"), identity}),
                 0);
        QProcess recipient;
        recipient.start(QStringLiteral("age-keygen"), {QStringLiteral("-y"), identity});
        QVERIFY(recipient.waitForFinished());
        setCloud(QStringLiteral("ALICI"), QString::fromLatin1(recipient.readAll().trimmed()));
    }
    // The slot file of the run's form.
    QString slotFile(int slot = 1) const {
        return remote(QStringLiteral("-%1.zip").arg(slot) +
                      (identity.isEmpty() ? QString() : QStringLiteral(".age")));
    }
    // What the slot file holds as the restore would read it: the encrypted form opened by the age
    // tool with the identity (empty when it does not open).
    QByteArray plainOf(const QString& path) const {
        if (identity.isEmpty())
            return fileBytes(path);
        QProcess age;
        age.start(QStringLiteral("age"),
                  {QStringLiteral("-d"), QStringLiteral("-i"), identity, path});
        if (!age.waitForFinished(120000) || age.exitCode() != 0)
            return QByteArray();
        return age.readAllStandardOutput();
    }

    // Adds a key to the BULUT section.
    void setCloud(const QString& key, const QString& value) {
        QFile ini(SettingsFile::pathIn(dir.path()));
        ini.open(QIODevice::Append);
        ini.write((key + u'=' + value + u'\n').toUtf8());
    }

    QString remote(const QString& suffix) const {
        return QStringLiteral("/var/sftp/") + id + suffix;
    }

    void writeArchive(const QByteArray& data) {
        QFile f(dir.filePath(QStringLiteral("db/") + id + QStringLiteral(".zip")));
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }

    void upload() {
        completed.reset();
        failure.clear();
        const SettingsSnapshot settings(SettingsFile(SettingsFile::pathIn(dir.path())));
        UploadStep::RetryWait wait;
        if (injectWait)
            wait = [this](std::chrono::seconds delay) {
                waits << int(delay.count());
                if (onWait)
                    onWait();
            };
        UploadStep step(context, settings, *runs, sftp, *this, wait, draw);
        step.onReplaceStep = onReplaceStep;
        completed = step.run();
        failure = step.failure();
    }

    // A run as "Başla" starts it.
    void run() { runs->runSequence(); }
};

void putRemote(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    RemoteFolder::chownToAccount(path);
}

// Resets the connection through line now and waits until it is gone.
void cutLine(linesim::LineSimulator& line) {
    const int before = line.cuts();
    line.cutNow();
    QTRY_VERIFY_WITH_TIMEOUT(line.cuts() > before, 30000);
}

// Bytes a client sends through a fresh line up to the answer to its first authentication pass
// with this password (the password method only; empty: none is sent).
qint64 bytesUpToRefusal(const QString& password) {
    linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
    TSFTPClient probe;
    configure(probe, {}, line.port());
    probe.AuthModes = amPassword;
    probe.Password = password;
    qint64 at = -1;
    probe.OnAuthFailed = [&](TSSH2Client&, bool& again) {
        at = line.bytesFromClient();
        again = false;
    };
    try {
        probe.Connect();
    } catch (const ESSH2Exception&) {
        return at;
    }
    return -1;
}

// One request (or several sent at once) of a connection's start, as the line sees it: the client's
// bytes before and after it, and the part of the start it belongs to.
struct StartRequest {
    qint64 from;
    qint64 to;
    QString part;
};

// The requests of an upload's connection from its first byte to the first SFTP request after the
// start (the login folder), measured through a line on this machine: the server answers each, so
// the line tells where they end. The parts are told apart by the bytes up to the answers to the
// login's two requests (the methods on offer, the password).
std::vector<StartRequest> connectionStart() {
    const qint64 methods = bytesUpToRefusal({});
    const qint64 password =
        bytesUpToRefusal(QString(setting(QStringLiteral("SIFRE")).size(), QLatin1Char('x')));
    linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
    TSFTPClient client;
    configure(client, {}, line.port());
    qint64 firstRequest = -1;
    client.OnRequest = [&](const QString&, const QString&) {
        if (firstRequest < 0)
            firstRequest = line.bytesFromClient();
    };
    client.Connect(slotnames::kFolder);
    client.FileSize(slotnames::kFolder);
    client.Disconnect();
    std::vector<StartRequest> requests;
    qint64 from = 0;
    for (const int64_t to : line.clientBytesAtAnswers(0)) {
        if (from > firstRequest)
            break;
        // The server's banner comes unasked.
        if (to == from)
            continue;
        const QString part = from == firstRequest ? QStringLiteral("first SFTP request")
                             : to < methods       ? QStringLiteral("key exchange")
                             : to <= password     ? QStringLiteral("login")
                                                  : QStringLiteral("channel and SFTP start");
        requests.push_back({from, qint64(to), part});
        from = to;
    }
    return requests;
}

// Large enough that 1 % of it outweighs what the SSH and SFTP headers may add.
constexpr qsizetype kResumeArchive = 8 * 1024 * 1024;

// Bytes the client sends before the share of the archive has left: the handshake, login and
// folder listings, and some 0.3 % of SSH and SFTP headers on the data.
qint64 upstreamBytesAt(double share) {
    return 8192 + qint64(share * double(kResumeArchive) * 1.003);
}

const QStringList kConnected = {" - Sunucu Bağlantı Kimlikleri kontrol edildi.",
                                " - Yedek Dosya kontrol ediliyor.",
                                " - Sunucuya Bağlanıtı deneniyor."};

} // namespace

class TestUploadStep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With ALICI the slot file is the archive encrypted to its recipient: the age tool opens it
    // with the identity to exactly the archive's bytes, while the local archive stays plain.
    void completedTransferReplacesSlotFile_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("encrypted");
        for (const bool encrypted : {false, true}) {
            const char* form = encrypted ? "encrypted" : "plain";
            QTest::addRow("slot 1, 3 MB, %s", form)
                << 1 << qsizetype(3 * 1024 * 1024 + 123) << encrypted;
            QTest::addRow("slot 2, empty archive, %s", form) << 2 << qsizetype(0) << encrypted;
        }
    }

    void completedTransferReplacesSlotFile() {
        QFETCH(int, slot);
        QFETCH(qsizetype, size);
        QFETCH(bool, encrypted);
        Store store;
        if (encrypted)
            store.encryptToNewKey();
        const QByteArray data = randomBytes(size);
        store.writeArchive(data);
        const QString slotFile = store.slotFile(slot);
        putRemote(slotFile, "yesterday's archive");
        if (slot == 2)
            store.runs->tick(QDateTime(QDate(2026, 12, 13), QTime(18, 50, 3)));
        else
            store.run();

        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.failure, QString());
        QCOMPARE(store.plainOf(slotFile), data);
        const QByteArray sent = fileBytes(slotFile);
        QCOMPARE(sent.startsWith("age-encryption.org/v1\n"), encrypted);
        QCOMPARE(fileBytes(store.dir.filePath(QStringLiteral("db/%1.zip").arg(store.id))), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        QVERIFY(store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QVERIFY(store.status.contains(QStringLiteral(" - Sunucuya Bağlandı")));
        QCOMPARE(store.status.mid(0, 3), kConnected);
        QVERIFY(store.status[3].startsWith(QStringLiteral(" - libssh2 ver: 1.")));
        QCOMPARE(store.log, (QStringList{"Buluta Yükleme Başladı", "Buluta Yükleme Bitti"}));
        QCOMPARE(store.recorded, QStringList{localeformat::timestampText(store.clock.now())});
        QVERIFY(store.timerOn >= 1);
        QVERIFY(!store.sftp.connected());
        // The display counts the bytes on the line, the encrypted ones when encrypted.
        if (size == 0 && !encrypted) {
            QVERIFY(store.progress.isEmpty());
        } else {
            QCOMPARE(store.progress.last().first, quint64(sent.size()));
            QCOMPARE(store.progress.last().second, quint64(sent.size()));
        }
    }

    // Every SFTP request of a run waits a round trip of the shop's line: a run asks only what
    // the replace needs, whatever the server holds (names are relative to the store's folder).
    // The last request looks for the slot's copy of the other form, removed when there.
    void requestsOfARun_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QStringList>("requests");
        const QStringList sent{"open -1.zip.part", "close -1.zip.part", "stat -1.zip.part"};
        QTest::newRow("slot file there")
            << QStringList{"slot"} << false
            << QStringList{"realpath", "stat -1.zip"} + sent +
                   QStringList{"rename -1.zip", "rename -1.zip.part", "remove -1.zip.eski",
                               "stat -1.zip.age"};
        QTest::newRow("first upload")
            << QStringList{} << false
            << QStringList{"realpath", "stat -1.zip", "stat -1.zip.eski"} + sent +
                   QStringList{"rename -1.zip.part", "stat -1.zip.age"};
        QTest::newRow("slot file and a leftover .eski")
            << QStringList{"slot", "aside"} << false
            << QStringList{"realpath", "stat -1.zip"} + sent +
                   QStringList{"rename -1.zip",  "stat -1.zip.eski",   "remove -1.zip.eski",
                               "rename -1.zip",  "rename -1.zip.part", "remove -1.zip.eski",
                               "stat -1.zip.age"};
        QTest::newRow("first encrypted upload over a plain copy")
            << QStringList{"plain"} << true
            << QStringList{"realpath",
                           "stat -1.zip.age",
                           "stat -1.zip.age.eski",
                           "open -1.zip.age.part",
                           "close -1.zip.age.part",
                           "stat -1.zip.age.part",
                           "rename -1.zip.age.part",
                           "stat -1.zip",
                           "remove -1.zip"};
    }
    void requestsOfARun() {
        QFETCH(QStringList, before);
        QFETCH(bool, encrypted);
        QFETCH(QStringList, requests);
        Store store;
        if (encrypted)
            store.encryptToNewKey();
        const QByteArray data = randomBytes(1024 * 1024 + 17);
        store.writeArchive(data);
        const QString slotFile = store.slotFile();
        if (before.contains(QStringLiteral("slot")))
            putRemote(slotFile, "yesterday's archive");
        if (before.contains(QStringLiteral("aside")))
            putRemote(slotFile + QStringLiteral(".eski"), "older");
        if (before.contains(QStringLiteral("plain")))
            putRemote(store.remote(QStringLiteral("-1.zip")), "yesterday's plain archive");
        const QString prefix = store.remote(QString());
        QStringList seen;
        store.sftp.client().OnRequest = [&](const QString& request, const QString& path) {
            seen << (path.startsWith(prefix) ? request + u' ' + path.mid(prefix.size()) : request);
        };
        store.run();
        store.sftp.client().OnRequest = {};

        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.plainOf(slotFile), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        QCOMPARE(seen, requests);
    }

    // Once the slot's new copy is in place its copy of the other form goes: the plain one when
    // ALICI is set, the encrypted one when it was emptied; the other slot's copies stay. One that
    // cannot be removed is a log line, and the upload still counts.
    void switchingFormsRemovesTheOther_data() {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("removable");
        QTest::newRow("plain copy there, now encrypted") << true << true;
        QTest::newRow("encrypted copy there, ALICI emptied") << false << true;
        QTest::newRow("plain copy cannot be removed") << true << false;
        QTest::newRow("encrypted copy cannot be removed") << false << false;
    }
    void switchingFormsRemovesTheOther() {
        QFETCH(bool, encrypted);
        QFETCH(bool, removable);
        Store store;
        if (encrypted)
            store.encryptToNewKey();
        const QByteArray data = randomBytes(200000);
        store.writeArchive(data);
        const QString other =
            store.remote(encrypted ? QStringLiteral("-1.zip") : QStringLiteral("-1.zip.age"));
        const auto cleanUp = qScopeGuard([&] { QDir(other).removeRecursively(); });
        if (removable) {
            putRemote(other, "the other form");
        } else {
            // A folder under the name: the server refuses to remove it as a file.
            QVERIFY(QDir().mkpath(other + QStringLiteral("/inside")));
        }
        const QStringList otherSlot{store.remote(QStringLiteral("-2.zip")),
                                    store.remote(QStringLiteral("-2.zip.age"))};
        for (const QString& path : otherSlot)
            putRemote(path, "slot 2");
        store.run();

        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.plainOf(store.slotFile()), data);
        QCOMPARE(QFileInfo::exists(other), !removable);
        for (const QString& path : otherSlot)
            QCOMPARE(fileBytes(path), QByteArray("slot 2"));
        QCOMPARE(store.recorded.size(), 1);
        QVERIFY(store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QCOMPARE(store.failure, QString());
        if (removable) {
            QCOMPARE(store.log, (QStringList{"Buluta Yükleme Başladı", "Buluta Yükleme Bitti"}));
            return;
        }
        QCOMPARE(store.log.size(), 3);
        QVERIFY2(store.log[1].startsWith(other + QStringLiteral(" silinemedi (")) &&
                     store.log[1].endsWith(QStringLiteral("), sonraki yükleme yeniden deneyecek.")),
                 qPrintable(store.log[1]));
        QCOMPARE(store.log.last(), QStringLiteral("Buluta Yükleme Bitti"));
    }

    // A recipient that does not parse: the step ends before it connects, with the status line
    // and a log line naming BULUT/ALICI, and sends nothing, plain or otherwise.
    void malformedRecipientSendsNothing_data() {
        QTest::addColumn<QString>("recipients");
        QTest::newRow("not a recipient") << QStringLiteral("age1abc");
        QTest::newRow("second one cut short")
            << QStringLiteral("age1wa9zqgn9cuszwtkzdgefx2mn3vn97f2lcp7u07p464xghs5hzvjszw2r8w, "
                              "age1fmgxc37shtj3wnrsjyptjych3a3t2vf66f2e8cvnh2suue8v655sngwz");
        QTest::newRow("trailing comma")
            << QStringLiteral("age1wa9zqgn9cuszwtkzdgefx2mn3vn97f2lcp7u07p464xghs5hzvjszw2r8w,");
        QTest::newRow("a secret key") << QStringLiteral(
            "AGE-SECRET-KEY-1PDNK4PKSKKUDN3Q5FANES567JHDV6LDTRQ0SFE0T7YRYE9SRM6SSM97ZAW");
    }
    void malformedRecipientSendsNothing() {
        QFETCH(QString, recipients);
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        store.setCloud(QStringLiteral("ALICI"), recipients);
        store.writeArchive(randomBytes(100000));
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        putRemote(slotFile, "yesterday's archive");
        const QStringList before =
            QDir(slotnames::kFolder).entryList({store.id + QStringLiteral("-*")}, QDir::Files);
        store.run();

        const QString problem = QStringLiteral(
            "Bulut ayarı eksik veya geçersiz: BULUT/ALICI. Buluta yükleme yapılmadı.");
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(store.failure, problem);
        QCOMPARE(store.status, QStringList{QStringLiteral(" - ") + problem});
        QCOMPARE(store.log, QStringList{QStringLiteral("Buluta Yükleme Başarısız: ") + problem});
        QCOMPARE(line.connections(), 0);
        QCOMPARE(QDir(slotnames::kFolder).entryList({store.id + QStringLiteral("-*")}, QDir::Files),
                 before);
        QCOMPARE(fileBytes(slotFile), QByteArray("yesterday's archive"));
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);
    }

    // The archive cut short while it is encrypted and sent: the encrypted copy comes out short,
    // the size check fails the upload, and nothing takes the slot's place, plain or encrypted.
    void archiveCutShortWhileEncrypted() {
        Store store;
        store.encryptToNewKey();
        store.setCloud(QStringLiteral("YENIDEN_DENEME"), QStringLiteral("0"));
        store.writeArchive(randomBytes(8 * 1024 * 1024));
        const QString slotFile = store.slotFile();
        putRemote(slotFile, "yesterday's encrypted archive");
        bool cut = false;
        store.onProgress = [&](quint64 done, quint64 total) {
            if (!cut && done > 0 && done < total / 2)
                cut = QFile::resize(store.dir.filePath(QStringLiteral("db/%1.zip").arg(store.id)),
                                    100000);
        };
        store.run();

        QVERIFY(cut);
        QCOMPARE(store.completed, std::optional<bool>(false));
        QVERIFY2(store.failure.startsWith(QStringLiteral("Sunucudaki dosya boyutu")),
                 qPrintable(store.failure));
        QCOMPARE(store.log,
                 (QStringList{QStringLiteral("Buluta Yükleme Başladı"),
                              QStringLiteral("Buluta Yükleme Başarısız: ") + store.failure,
                              QStringLiteral("Buluta Yükleme Bitti")}));
        QVERIFY(!store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QCOMPARE(fileBytes(slotFile), QByteArray("yesterday's encrypted archive"));
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QVERIFY(!QFile::exists(store.remote(QStringLiteral("-1.zip"))));
        QVERIFY(store.recorded.isEmpty());
    }

    void offlineAddsExactlyOneLine() {
        Store store;
        store.online = false;
        store.run();
        QCOMPARE(store.status,
                 QStringList{" - Bulut için Internet bağlantınız bulunmuyor. İşlem İptal Edildi"});
        QVERIFY(store.log.isEmpty());
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(store.failure,
                 QStringLiteral("Bulut için Internet bağlantınız bulunmuyor. İşlem İptal Edildi"));
    }

    void failedBackupSendsNothing() {
        Store store;
        store.writeArchive("stale");
        store.backupFailed = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.run());
        QCOMPARE(store.status,
                 QStringList{" - Yedekleme başarısız olduğu için buluta yükleme yapılmadı."});
        QVERIFY(!QFile::exists(store.remote(QStringLiteral("-1.zip"))));
        QVERIFY(store.recorded.isEmpty());
    }

    // A connection that fails ends the step with a log line of its own; the password never
    // shows. A port where nothing listens is tried again (the server may be restarting), an
    // answer of the server is not.
    void failedConnection_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("nothing listening, every try") << QStringLiteral("port");
        QTest::newRow("wrong password, not tried again") << QStringLiteral("password");
        QTest::newRow("host key not the pinned one") << QStringLiteral("host key");
    }

    void failedConnection() {
        QFETCH(QString, failure);
        const QString password = failure == QLatin1String("password")
                                     ? QStringLiteral("yanlış-şifre")
                                     : setting(QStringLiteral("SIFRE"));
        Store store(failure == QLatin1String("port") ? freePort() : 0, password);
        if (failure == QLatin1String("host key"))
            store.setCloud(QStringLiteral("ANAHTAR"), freshFingerprint());
        store.writeArchive("x");
        int asked = 0;
        store.onAuthFailed = [&](bool& go) {
            ++asked;
            go = false;
        };
        store.run();

        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(asked, failure == QLatin1String("password") ? 1 : 0);
        QCOMPARE(store.status.last(),
                 QStringLiteral(" - Sunucuya Bağlanılamadı. İşlme İptal edildi."));
        const QString error = store.status[store.status.size() - 2].mid(3);
        const bool retried = failure == QLatin1String("port");
        if (retried)
            QCOMPARE(error, QString::fromLocal8Bit(strerror(ECONNREFUSED)));
        if (failure == QLatin1String("host key"))
            QVERIFY2(error.contains(QLatin1String("does not match")), qPrintable(error));
        QCOMPARE(store.waits, retried ? (QList<int>{5, 30, 120}) : QList<int>{});
        QStringList log{QStringLiteral("Buluta Yükleme Başladı")};
        if (retried)
            for (const char* retry :
                 {"5 sn sonra yeniden denenecek (1/3).", "30 sn sonra yeniden denenecek (2/3).",
                  "120 sn sonra yeniden denenecek (3/3)."})
                log << QStringLiteral("Bağlantı koptu (%1), %2").arg(error, retry);
        log << QStringLiteral("Buluta Yükleme Başarısız: ") + error;
        QCOMPARE(store.log, log);
        QCOMPARE(store.status.filter(QStringLiteral("Bağlantı koptu")).size(), retried ? 3 : 0);
        QCOMPARE(store.failure, error);
        QVERIFY(!store.log.join(u'\n').contains(password));
        QVERIFY(!QFile::exists(store.remote(QStringLiteral("-1.zip"))));
        QVERIFY(store.recorded.isEmpty());
    }

    // Stores a busy server refused at the same moment must not come back at the same second: the
    // step waits what its draws give (every row differs at every retry from a neighbour with
    // middle draws, who waits the nominal 5, 30, 120 s), says that wait in its status and log
    // lines, and the three waits stay within 15 s of the nominal 155 s.
    void spreadWaits_data() {
        QTest::addColumn<QList<double>>("draws");
        QTest::addColumn<QList<int>>("waits");
        constexpr double last = 0.999999;
        QTest::newRow("early") << QList<double>{0, 0, 0.2} << QList<int>{3, 17, 126};
        QTest::newRow("late, late, early") << QList<double>{last, last, 0} << QList<int>{7, 43, 90};
        QTest::newRow("late, early, late")
            << QList<double>{last, 0, last} << QList<int>{7, 13, 150};
        QTest::newRow("a fifth, two thirds, a third")
            << QList<double>{0.2, 0.67, 0.33} << QList<int>{4, 36, 110};
    }

    void spreadWaits() {
        QFETCH(QList<double>, draws);
        QFETCH(QList<int>, waits);
        Store store(freePort());
        store.writeArchive("x");
        store.draw = [draws, next = qsizetype(0)]() mutable { return draws.at(next++); };
        Store neighbour(freePort());
        neighbour.writeArchive("x");
        store.run();
        neighbour.run();

        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(store.waits, waits);
        QCOMPARE(neighbour.waits, (QList<int>{5, 30, 120}));
        int total = 0;
        for (qsizetype i = 0; i < waits.size(); ++i) {
            total += store.waits[i];
            const QString retry =
                QStringLiteral("%1 sn sonra yeniden denenecek (%2/3).").arg(waits[i]).arg(i + 1);
            QCOMPARE(store.status.count(QStringLiteral(" - Bağlantı koptu, ") + retry), 1);
            QVERIFY2(store.log[1 + i].startsWith(QStringLiteral("Bağlantı koptu (")) &&
                         store.log[1 + i].endsWith(QStringLiteral("), ") + retry),
                     qPrintable(store.log[1 + i]));
        }
        QVERIFY2(total >= 140 && total <= 170, qPrintable(QString::number(total)));
    }

    // The states an upload cut at any point leaves on the server, and what the next run makes of
    // them. A ".part" the run cannot write (another owner) makes the run fail at its first write.
    void interruptedReplace_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("slotAfter");
        QTest::addColumn<QString>("asideAfter");
        QTest::addColumn<QString>("partAfter");
        const QString none;
        const QString fresh = QStringLiteral("new");
        QTest::newRow("cut while uploading")
            << QStringList{"slot", "part"} << true << fresh << none << none;
        QTest::newRow("cut after the slot went aside")
            << QStringList{"aside"} << true << fresh << none << none;
        QTest::newRow("cut after the slot went aside, part complete")
            << QStringList{"aside", "part"} << true << fresh << none << none;
        QTest::newRow("cut before the old slot file was removed")
            << QStringList{"slot", "aside"} << true << fresh << none << none;
        QTest::newRow("first upload cut") << QStringList{"part"} << true << fresh << none << none;
        QTest::newRow("slot aside, then a failing run")
            << QStringList{"aside", "foreign part"} << false << QStringLiteral("aside") << none
            << QStringLiteral("foreign part");
        QTest::newRow("slot and leftover aside, then a failing run")
            << QStringList{"slot", "aside", "foreign part"} << false << QStringLiteral("slot")
            << QStringLiteral("aside") << QStringLiteral("foreign part");
        QTest::newRow("failing run leaves a part it did not write")
            << QStringList{"slot", "foreign part"} << false << QStringLiteral("slot") << none
            << QStringLiteral("foreign part");
    }

    void interruptedReplace() {
        QFETCH(QStringList, before);
        QFETCH(bool, succeeds);
        QFETCH(QString, slotAfter);
        QFETCH(QString, asideAfter);
        QFETCH(QString, partAfter);
        Store store;
        const QByteArray data = randomBytes(300000);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        const QMap<QString, QString> files{{"slot", slotFile},
                                           {"aside", slotFile + QStringLiteral(".eski")},
                                           {"part", slotFile + QStringLiteral(".part")},
                                           {"foreign part", slotFile + QStringLiteral(".part")}};
        for (const QString& name : before) {
            if (name == QLatin1String("foreign part")) {
                QFile f(files[name]);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(name.toUtf8());
            } else {
                putRemote(files[name], name.toUtf8());
            }
        }
        store.run();

        auto content = [&](const QString& expected) {
            return expected == QLatin1String("new") ? data : expected.toUtf8();
        };
        QCOMPARE(store.completed, std::optional<bool>(succeeds));
        QCOMPARE(fileBytes(slotFile), content(slotAfter));
        QCOMPARE(QFile::exists(slotFile + QStringLiteral(".eski")), !asideAfter.isEmpty());
        if (!asideAfter.isEmpty())
            QCOMPARE(fileBytes(slotFile + QStringLiteral(".eski")), content(asideAfter));
        QCOMPARE(QFile::exists(slotFile + QStringLiteral(".part")), !partAfter.isEmpty());
        if (!partAfter.isEmpty())
            QCOMPARE(fileBytes(slotFile + QStringLiteral(".part")), content(partAfter));
        QCOMPARE(store.recorded.size(), succeeds ? 1 : 0);
    }

    // A line cut in the middle of the upload with retries off: the slot file an earlier cut left
    // aside is back, the log says the upload failed, and the next run finishes the job.
    void lineCutMidTransfer() {
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        line.setBuffer(16384);
        Store store(line.port());
        store.setCloud(QStringLiteral("YENIDEN_DENEME"), QStringLiteral("0"));
        const QByteArray data = randomBytes(4 * 1024 * 1024);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        putRemote(slotFile + QStringLiteral(".eski"), "the last good archive");
        line.setRate(1024 * 1024);
        bool cut = false;
        store.onProgress = [&](quint64 done, quint64 total) {
            if (!cut && done > total / 4) {
                line.cutNow();
                cut = true;
            }
        };
        store.run();

        QVERIFY(cut);
        QVERIFY(store.waits.isEmpty());
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(fileBytes(slotFile), QByteArray("the last good archive"));
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        const QString error =
            store.status.at(store.status.indexOf(" - Dosya gönderilmeye başlandı..") + 1).mid(3);
        QVERIFY(!error.isEmpty());
        QCOMPARE(store.log, (QStringList{QStringLiteral("Buluta Yükleme Başladı"),
                                         QStringLiteral("Buluta Yükleme Başarısız: ") + error,
                                         QStringLiteral("Buluta Yükleme Bitti")}));
        QCOMPARE(store.failure, error);
        QVERIFY(!store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);

        line.setRate(0);
        store.onProgress = {};
        store.log.clear();
        store.run();
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(fileBytes(slotFile), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QCOMPARE(store.log, (QStringList{"Buluta Yükleme Başladı", "Buluta Yükleme Bitti"}));
    }

    // The line dies once the client has sent a share of the archive; the step waits, connects
    // again and goes on from what the server holds. The display steps back once, to that byte.
    // Encrypted, the resumed transfer makes the rest of the same encrypted file (the secrets
    // drawn once for the run), so the age tool opens the joined copy.
    void resumesAfterCut_data() {
        QTest::addColumn<double>("share");
        QTest::addColumn<bool>("encrypted");
        for (const bool encrypted : {false, true}) {
            const char* form = encrypted ? "encrypted" : "plain";
            QTest::addRow("cut at 10 %%, %s", form) << 0.10 << encrypted;
            QTest::addRow("cut at 50 %%, %s", form) << 0.50 << encrypted;
            QTest::addRow("cut at 99 %%, %s", form) << 0.99 << encrypted;
        }
    }
    void resumesAfterCut() {
        QFETCH(double, share);
        QFETCH(bool, encrypted);
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        line.setDelay(std::chrono::milliseconds(5));
        Store store(line.port());
        if (encrypted)
            store.encryptToNewKey();
        const QByteArray data = randomBytes(kResumeArchive);
        store.writeArchive(data);
        const QString slotFile = store.slotFile();
        putRemote(slotFile, "yesterday's archive");
        line.cutAfterBytes(upstreamBytesAt(share), 1);
        // The first progress event after the wait is the resumed transfer's.
        qsizetype resumed = -1;
        store.onWait = [&] { resumed = store.progress.size(); };
        store.run();

        QCOMPARE(line.cuts(), 1);
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.plainOf(slotFile), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QCOMPARE(store.waits, QList<int>{5});
        const QString retry = QStringLiteral("Bağlantı koptu, 5 sn sonra yeniden denenecek (1/3).");
        QCOMPARE(store.status.count(QStringLiteral(" - ") + retry), 1);
        QCOMPARE(store.log.size(), 3);
        QVERIFY2(
            store.log[1].startsWith(QStringLiteral("Bağlantı koptu (")) &&
                store.log[1].endsWith(QStringLiteral("), 5 sn sonra yeniden denenecek (1/3).")),
            qPrintable(store.log[1]));
        QCOMPARE(store.log.last(), QStringLiteral("Buluta Yükleme Bitti"));
        QCOMPARE(store.recorded.size(), 1);

        // Before the cut (when an acknowledgement came back at all) and after the resume the
        // display goes forward in steps of at most 32767 bytes; in between it shows, once, the
        // byte the server holds. That byte may lie
        // behind the last acknowledgement, on it or beyond it (the server wrote data whose
        // acknowledgement the cut lost), so only the resumed event's place tells it apart.
        const quint64 total = quint64(fileBytes(slotFile).size());
        QVERIFY2(resumed >= 0 && resumed < store.progress.size(),
                 qPrintable(QString::number(resumed)));
        for (qsizetype i = 0; i < store.progress.size(); ++i) {
            QCOMPARE(store.progress[i].second, total);
            if (i == resumed)
                continue;
            const quint64 before = i > 0 ? store.progress[i - 1].first : 0;
            const quint64 now = store.progress[i].first;
            QVERIFY2(
                now > before && now - before <= 32767,
                qPrintable(QStringLiteral("event %1: %2 after %3").arg(i).arg(now).arg(before)));
        }
        QCOMPARE(store.progress.last().first, total);
        const quint64 resumedAt = store.progress[resumed].first;
        QVERIFY(resumedAt <= total);
        // What the server held went on from there, not from the start.
        if (share >= 0.5)
            QVERIFY2(resumedAt > total / 4, qPrintable(QString::number(resumedAt)));
    }

    // Every try is cut: after the third retry the step fails as it did without retries, and
    // yesterday's slot file stays as it was.
    void cutOnEveryTry() {
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        const QByteArray data = randomBytes(kResumeArchive);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        const QByteArray yesterday = randomBytes(70000);
        putRemote(slotFile, yesterday);
        // Four tries of a fifth of the archive each cannot finish it.
        line.cutAfterBytes(upstreamBytesAt(0.2), 0);
        store.run();

        QCOMPARE(line.cuts(), 4);
        QCOMPARE(store.waits, (QList<int>{5, 30, 120}));
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(fileBytes(slotFile), yesterday);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        for (const QString& retry : {QStringLiteral("5 sn sonra yeniden denenecek (1/3)."),
                                     QStringLiteral("30 sn sonra yeniden denenecek (2/3)."),
                                     QStringLiteral("120 sn sonra yeniden denenecek (3/3).")})
            QVERIFY2(store.status.contains(QStringLiteral(" - Bağlantı koptu, ") + retry),
                     qPrintable(store.status.join(u'\n')));
        const QString error = store.failure;
        QVERIFY(!error.isEmpty());
        QCOMPARE(store.status.last(), QStringLiteral(" - ") + error);
        QCOMPARE(store.log.size(), 6);
        QCOMPARE(store.log.mid(4),
                 (QStringList{QStringLiteral("Buluta Yükleme Başarısız: ") + error,
                              QStringLiteral("Buluta Yükleme Bitti")}));
        QVERIFY(!store.log.join(u'\n').contains(setting(QStringLiteral("SIFRE"))));
        QVERIFY(!store.status.join(u'\n').contains(setting(QStringLiteral("SIFRE"))));
        QVERIFY(!store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);
        // The slot file stayed in place, so nothing says it is missing.
        QVERIFY(store.failures.isEmpty());
        QFile::remove(slotFile + QStringLiteral(".part"));
    }

    // While the step waits the server changes to one with another host key: the retry is
    // refused by the host-key check, nothing is sent there, the refusal is the failure and no
    // further try is made.
    void otherHostKeyAtRetryRefused() {
        QTemporaryDir serverDir;
        ThrowAwayServer other(serverDir.path(), freePort());
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        store.writeArchive(randomBytes(kResumeArchive));
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        const QByteArray yesterday = randomBytes(5000);
        putRemote(slotFile, yesterday);
        line.cutAfterBytes(upstreamBytesAt(0.3), 1);
        store.onWait = [&] { line.setTarget(other.port()); };
        store.run();

        QCOMPARE(store.waits, QList<int>{5});
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(store.recorded.size(), 0);
        QCOMPARE(fileBytes(slotFile), yesterday);
        QVERIFY2(store.failure.contains(QStringLiteral("does not match")),
                 qPrintable(store.failure));
        QCOMPARE(store.status.last(), QStringLiteral(" - ") + store.failure);
        QCOMPARE(store.log.filter(QStringLiteral("does not match")).size(), 1);
        QCOMPARE(store.status.filter(QStringLiteral("Bağlantı koptu")).size(), 1);
        QVERIFY(!other.log().contains(QStringLiteral("Accepted")));
        QFile::remove(slotFile + QStringLiteral(".part"));
    }

    // A stop asked for while the step waits to retry ends the wait, and the run, before any
    // new connection.
    void stopEndsTheWait() {
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        store.injectWait = false;
        store.writeArchive(randomBytes(kResumeArchive));
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        putRemote(slotFile, "yesterday's archive");
        line.cutAfterBytes(upstreamBytesAt(0.3), 1);
        store.onStatus = [&](const QString& status) {
            if (status.startsWith(QStringLiteral(" - Bağlantı koptu")))
                store.stopAsked = true;
        };
        QVERIFY_THROWS_EXCEPTION(RunStopped, store.run());
        QCOMPARE(line.connections(), 1);
        QCOMPARE(fileBytes(slotFile), QByteArray("yesterday's archive"));
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);
        QFile::remove(slotFile + QStringLiteral(".part"));
    }

    // A connection the line or a busy server drops before or during the login is tried again
    // after the wait and goes through once the line is back; nobody is asked about a password
    // the server never refused.
    void connectionRetried_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("server closes at once") << QStringLiteral("closes");
        QTest::newRow("server sends nothing") << QStringLiteral("silent");
        QTest::newRow("cut during authentication") << QStringLiteral("auth");
        QTest::newRow("port refused") << QStringLiteral("refused");
    }
    void connectionRetried() {
        QFETCH(QString, fault);
        const quint16 sshd = quint16(setting(QStringLiteral("PORT")).toUInt());
        std::optional<linesim::LineSimulator> line;
        quint16 port = freePort();
        if (fault != QLatin1String("refused")) {
            line.emplace(sshd);
            port = line->port();
        }
        Store store(port);
        const QByteArray data = randomBytes(300000);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        putRemote(slotFile, "yesterday's archive");
        if (fault == QLatin1String("closes")) {
            // The relay takes the connection, finds nothing behind it and closes.
            line->setTarget(freePort());
            store.onWait = [&] { line->setTarget(sshd); };
        } else if (fault == QLatin1String("silent")) {
            line->hold();
            store.sftp.client().StallTimeOut = 2000;
            // The usual limit again, so a busy machine cannot cut the retry as well.
            store.onWait = [&] {
                store.sftp.client().StallTimeOut = TSFTPClient().StallTimeOut;
                line->hold(false);
            };
        } else if (fault == QLatin1String("auth")) {
            // Halfway through the password request.
            const qint64 before = bytesUpToRefusal({});
            const qint64 after = bytesUpToRefusal(
                QString(setting(QStringLiteral("SIFRE")).size(), QLatin1Char('x')));
            QVERIFY2(before > 0 && after > before,
                     qPrintable(QStringLiteral("%1, %2").arg(before).arg(after)));
            line->cutAfterBytes((before + after) / 2, 1);
        } else {
            store.onWait = [&] { line.emplace(sshd, port); };
        }
        int asked = 0;
        store.onAuthFailed = [&](bool& go) {
            ++asked;
            go = false;
        };
        store.run();

        QCOMPARE(asked, 0);
        QCOMPARE(store.waits, QList<int>{5});
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(fileBytes(slotFile), data);
        QCOMPARE(store.recorded.size(), 1);
        if (fault == QLatin1String("auth"))
            QCOMPARE(line->cuts(), 1);
        QCOMPARE(store.status.count(
                     QStringLiteral(" - Bağlantı koptu, 5 sn sonra yeniden denenecek (1/3).")),
                 1);
        QCOMPARE(store.status.count(QStringLiteral(" - Sunucuya Bağlandı")), 1);
        QVERIFY(!store.status.contains(
            QStringLiteral(" - Sunucuya Bağlanılamadı. İşlme İptal edildi.")));
        QCOMPARE(store.log.size(), 3);
        QVERIFY2(store.log[1].startsWith(QStringLiteral("Bağlantı koptu (")),
                 qPrintable(store.log[1]));
        if (fault == QLatin1String("refused"))
            QCOMPARE(store.log[1],
                     QStringLiteral("Bağlantı koptu (%1), 5 sn sonra yeniden denenecek (1/3).")
                         .arg(QString::fromLocal8Bit(strerror(ECONNREFUSED))));
        QCOMPARE(store.log.last(), QStringLiteral("Buluta Yükleme Bitti"));
    }

    // The line cut anywhere in the connection's start, inside each request and right after it, by
    // a reset or an end of stream: libssh2 words each cut after the step it hit ("Unable to
    // exchange encryption keys", "Unable to startup channel", a password step), but what the
    // socket saw makes it a dropped line, tried again with the usual wait and lines, and nobody
    // is asked about a login the server never refused.
    void cutDuringConnectionStart_data() {
        QTest::addColumn<qint64>("cutAfter");
        QTest::addColumn<int>("how");
        QStringList parts;
        for (const StartRequest& r : connectionStart()) {
            parts << r.part;
            for (const auto& [how, name] :
                 {std::pair{linesim::LineSimulator::Cut::Reset, "reset"},
                  std::pair{linesim::LineSimulator::Cut::Close, "end of stream"}}) {
                const auto row = [&](qint64 at, const char* where) {
                    QTest::addRow("%s, %s, bytes %lld-%lld, %s", name, qPrintable(r.part), r.from,
                                  r.to, where)
                        << at << int(how);
                };
                if (r.to - r.from >= 2)
                    row((r.from + r.to) / 2, "inside");
                row(r.to, "after");
            }
        }
        // The measure found every part of the start, the key exchange in several requests.
        QVERIFY2(parts.count(QStringLiteral("key exchange")) >= 2 &&
                     parts.contains(QStringLiteral("login")) &&
                     parts.contains(QStringLiteral("channel and SFTP start")) &&
                     parts.contains(QStringLiteral("first SFTP request")),
                 qPrintable(parts.join(u',')));
    }
    void cutDuringConnectionStart() {
        QFETCH(qint64, cutAfter);
        QFETCH(int, how);
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        const QByteArray data = randomBytes(20000);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        putRemote(slotFile, "yesterday's archive");
        line.cutAfterBytes(cutAfter, 1, linesim::LineSimulator::Cut(how));
        int asked = 0;
        store.onAuthFailed = [&](bool& go) {
            ++asked;
            go = false;
        };
        store.run();

        QCOMPARE(line.cuts(), 1);
        QCOMPARE(asked, 0);
        QCOMPARE(store.waits, QList<int>{5});
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(fileBytes(slotFile), data);
        QCOMPARE(store.recorded.size(), 1);
        QCOMPARE(store.status.count(
                     QStringLiteral(" - Bağlantı koptu, 5 sn sonra yeniden denenecek (1/3).")),
                 1);
        QCOMPARE(store.status.count(QStringLiteral(" - Sunucuya Bağlandı")), 1);
        QCOMPARE(store.log.size(), 3);
        // The log names the cut as the socket saw it.
        const QString seen = how == int(linesim::LineSimulator::Cut::Close)
                                 ? QStringLiteral("Connection closed by peer")
                                 : QString::fromLocal8Bit(std::strerror(ECONNRESET));
        const QString& retry = store.log[1];
        QVERIFY2(retry.startsWith(QStringLiteral("Bağlantı koptu (")) &&
                     retry.endsWith(QStringLiteral("), 5 sn sonra yeniden denenecek (1/3).")) &&
                     (retry.contains(seen) ||
                      retry.contains(QString::fromLocal8Bit(std::strerror(EPIPE)))),
                 qPrintable(retry));
        QCOMPARE(store.log.last(), QStringLiteral("Buluta Yükleme Bitti"));
    }

    // A wrong password with keyboard-interactive on offer: the server refuses the password, the
    // question waits for a person far longer than the stall limit (which watches the server, not
    // the person) and gets no answer or the same password; the login the server then refuses
    // ends the upload at once, named as the refusal, without a retry.
    void refusedLoginNotTakenForALostLine_data() {
        QTest::addColumn<bool>("nobodyAnswers");
        QTest::newRow("the field emptied") << true;
        QTest::newRow("the same password kept") << false;
    }
    void refusedLoginNotTakenForALostLine() {
        QFETCH(bool, nobodyAnswers);
        const QString wrong = QStringLiteral("yanlış-şifre");
        Store store(0, wrong);
        store.writeArchive("x");
        store.sftp.client().StallTimeOut = 3000;
        int questions = 0;
        store.onKeyboardInteractive = [&](QString& password) {
            ++questions;
            QCOMPARE(password, wrong);
            // The person takes longer than the stall limit, as anybody reading a question does.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(store.sftp.client().StallTimeOut + 2000));
            // A person who empties the field.
            if (nobodyAnswers)
                password.clear();
        };
        int asked = 0;
        store.onAuthFailed = [&](bool& go) {
            ++asked;
            go = false;
        };
        store.run();

        const QString refused = QStringLiteral("Authentication failed (username/password)");
        QCOMPARE(questions, 1);
        QCOMPARE(asked, 1);
        QVERIFY(store.waits.isEmpty());
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(store.failure, refused);
        QCOMPARE(store.status.mid(store.status.size() - 2),
                 (QStringList{QStringLiteral(" - ") + refused,
                              QStringLiteral(" - Sunucuya Bağlanılamadı. İşlme İptal edildi.")}));
        QCOMPARE(store.log, (QStringList{QStringLiteral("Buluta Yükleme Başladı"),
                                         QStringLiteral("Buluta Yükleme Başarısız: ") + refused}));
        QVERIFY(store.status.filter(QStringLiteral("Bağlantı koptu")).isEmpty());
        QVERIFY(!QFile::exists(store.remote(QStringLiteral("-1.zip"))));
        QVERIFY(store.recorded.isEmpty());
    }

    // The line cut at each request that changes names on the server, on one try or on two in a
    // row: the retry finishes the replace from what the server holds, and the slot file ends
    // complete. A cut after the new slot file took its name leaves only the old copy's removal,
    // which the next run does.
    void cutDuringReplace_data() {
        using Step = SlotReplace::Step;
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("cuts");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<bool>("asideLeft");
        QTest::addColumn<bool>("encrypted");
        const QStringList slot{"slot"};
        for (const bool encrypted : {false, true}) {
            const char* form = encrypted ? "encrypted" : "plain";
            QTest::addRow("before the slot file goes aside, %s", form)
                << int(Step::TargetAside) << 1 << slot << QList<int>{5} << false << encrypted;
            QTest::addRow("after the slot file went aside, %s", form)
                << int(Step::PartToTarget) << 1 << slot << QList<int>{5} << false << encrypted;
            QTest::addRow("after the slot file went aside, twice, %s", form)
                << int(Step::PartToTarget) << 2 << slot << QList<int>{5, 30} << false << encrypted;
            QTest::addRow("before a leftover .eski is removed, %s", form)
                << int(Step::RemoveLeftover) << 1 << QStringList{"slot", "aside"} << QList<int>{5}
                << false << encrypted;
            QTest::addRow("before .eski is put back, %s", form)
                << int(Step::AsideBack) << 2 << QStringList{"aside"} << QList<int>{5, 30} << false
                << encrypted;
            QTest::addRow("after the new slot file took its name, %s", form)
                << int(Step::RemoveAside) << 1 << slot << QList<int>{} << true << encrypted;
        }
    }
    void cutDuringReplace() {
        QFETCH(int, step);
        QFETCH(int, cuts);
        QFETCH(QStringList, before);
        QFETCH(QList<int>, waits);
        QFETCH(bool, asideLeft);
        QFETCH(bool, encrypted);
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        if (encrypted)
            store.encryptToNewKey();
        const QByteArray data = randomBytes(300000);
        store.writeArchive(data);
        const QString slotFile = store.slotFile();
        const QString aside = slotFile + QStringLiteral(".eski");
        const QByteArray yesterday = randomBytes(70000);
        if (before.contains(QStringLiteral("slot")))
            putRemote(slotFile, yesterday);
        if (before.contains(QStringLiteral("aside")))
            putRemote(aside, before.contains(QStringLiteral("slot")) ? "older" : yesterday);
        int left = cuts;
        store.onReplaceStep = [&](SlotReplace::Step at) {
            if (int(at) == step && left > 0) {
                --left;
                cutLine(line);
            }
        };
        store.run();

        QCOMPARE(left, 0);
        QCOMPARE(store.waits, waits);
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.plainOf(slotFile), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QCOMPARE(QFile::exists(aside), asideLeft);
        QCOMPARE(store.recorded.size(), 1);
        QVERIFY(store.failures.isEmpty());
        QCOMPARE(store.status.filter(QStringLiteral("Bağlantı koptu")).size(), waits.size());
        QCOMPARE(store.log.size(), 2 + waits.size());
        if (!asideLeft)
            return;
        QCOMPARE(fileBytes(aside), yesterday);
        store.onReplaceStep = {};
        store.run();
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(store.plainOf(slotFile), data);
        QVERIFY(!QFile::exists(aside));
    }

    // Every try cut after the slot file went aside: the run fails with the slot name missing,
    // and the log and standard error say where the last good archive is; the next run puts the
    // new one in place.
    void slotNameMissingOnlyAfterEveryTryFailed() {
        linesim::LineSimulator line(quint16(setting(QStringLiteral("PORT")).toUInt()));
        Store store(line.port());
        const QByteArray data = randomBytes(300000);
        store.writeArchive(data);
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        const QByteArray yesterday = randomBytes(70000);
        putRemote(slotFile, yesterday);
        store.onReplaceStep = [&](SlotReplace::Step at) {
            if (at == SlotReplace::Step::PartToTarget)
                cutLine(line);
        };
        store.run();

        QCOMPARE(line.cuts(), 4);
        QCOMPARE(store.waits, (QList<int>{5, 30, 120}));
        QCOMPARE(store.completed, std::optional<bool>(false));
        QVERIFY(!QFile::exists(slotFile));
        QCOMPARE(fileBytes(slotFile + QStringLiteral(".eski")), yesterday);
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);
        const QString missing =
            QStringLiteral("%1 yeniden adlandırılırken yükleme kesildi: son tam yedek sunucuda %1 "
                           "ya da %1.eski adıyla duruyor, sonraki yükleme adını geri verecek.")
                .arg(slotFile);
        QVERIFY(!store.failure.isEmpty());
        QCOMPARE(store.log.mid(store.log.size() - 3),
                 (QStringList{QStringLiteral("Buluta Yükleme Başarısız: ") + store.failure, missing,
                              QStringLiteral("Buluta Yükleme Bitti")}));
        QCOMPARE(store.failures, QStringList{missing});

        store.onReplaceStep = {};
        store.failures.clear();
        store.run();
        QCOMPARE(store.completed, std::optional<bool>(true));
        QCOMPARE(fileBytes(slotFile), data);
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".eski")));
        QVERIFY(!QFile::exists(slotFile + QStringLiteral(".part")));
        QVERIFY(store.failures.isEmpty());
    }

    void missingSetting() {
        Store store;
        QFile::remove(SettingsFile::pathIn(store.dir.path()));
        store.run();
        QCOMPARE(store.status.size(), 1);
        QVERIFY(store.status.front().contains(QStringLiteral("BULUT/SUNUCU")));
        QCOMPARE(store.completed, std::optional<bool>(false));
        QCOMPARE(QStringLiteral(" - ") + store.failure, store.status.front());
    }

    void missingArchivePassesOnAfterConnecting() {
        Store store;
        try {
            store.run();
            QFAIL("a missing archive was not reported");
        } catch (const std::runtime_error& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(store.id + QStringLiteral(".zip")));
        }
        QCOMPARE(store.status.last(), QStringLiteral(" - Sunucuya Bağlandı"));
        QVERIFY(!store.sftp.connected());
        QVERIFY(store.recorded.isEmpty());
    }

    void missingLibraryPassesOnAfterConnectingLine() {
        Store store;
        store.writeArchive("x");
        ssh2::setLibraryFile("libssh2-missing.so.1");
        const auto restore = qScopeGuard([] { ssh2::setLibraryFile(ssh2::kLibraryFile); });
        for (int run = 0; run < 2; ++run) {
            store.status.clear();
            try {
                store.run();
                QFAIL("a missing library was not reported");
            } catch (const ssh2::ELoadLibrary& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("Could not load library \"libssh2-missing.so.1\""));
            }
            QCOMPARE(store.status.last(), QStringLiteral(" - Sunucuya Bağlanıtı deneniyor."));
        }
        QVERIFY(store.log.isEmpty());
    }

    void serverKilledMidTransferKeepsEarlierArchive() {
        QTemporaryDir serverDir;
        ThrowAwayServer server(serverDir.path(), freePort());
        Store store(server.port());
        store.setCloud(QStringLiteral("YENIDEN_DENEME"), QStringLiteral("0"));
        store.writeArchive(randomBytes(48 * 1024 * 1024));
        const QString slotFile = store.remote(QStringLiteral("-1.zip"));
        const QByteArray earlier = randomBytes(4096);
        putRemote(slotFile, earlier);
        store.onProgress = [&](quint64 done, quint64 total) {
            if (done > total / 4)
                server.kill();
        };
        store.run();
        // The transfer did start and was cut off.
        QVERIFY(!store.progress.isEmpty());
        QVERIFY(store.progress.last().first < store.progress.last().second);
        const QString error =
            store.status.at(store.status.indexOf(" - Dosya gönderilmeye başlandı..") + 1);
        QCOMPARE(error.left(3), QStringLiteral(" - "));
        QCOMPARE(fileBytes(slotFile), earlier);
        QVERIFY(!store.status.contains(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi")));
        QCOMPARE(store.log,
                 (QStringList{QStringLiteral("Buluta Yükleme Başladı"),
                              QStringLiteral("Buluta Yükleme Başarısız: ") + error.mid(3),
                              QStringLiteral("Buluta Yükleme Bitti")}));
        QVERIFY(store.recorded.isEmpty());
        QCOMPARE(store.timerOn, 0);
        QFile::remove(slotFile + QStringLiteral(".part"));
    }
};

QTEST_GUILESS_MAIN(TestUploadStep)
#include "test_upload_step.moc"
