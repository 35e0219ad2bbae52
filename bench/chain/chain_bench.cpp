// Many stores' scheduled uploads at once against one cloud server: each store is a thread with its
// own folder, settings, archive and store id, running the run sequence of slot 1 (the upload step
// behind it, with its own cloud connection) at a start time spread over SPREAD seconds. The retries
// wait on the machine's clock, as in the service, either as the service spreads them or on their
// nominal 5/30/120 s (the waits of earlier versions). Prints one line of figures (see usage).
#include "backup_service/core/data_module.h"
#include "backup_service/core/run_controller.h"
#include "backup_service/core/upload_step.h"
#include "cloud/remote_store.h"
#include "cloud/zip_writer.h"
#include "common/settings_file.h"
#include "common/store_layout.h"
#include "support/quiet_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// One store: its folder and what its run reported.
struct Store final : QuietView, RunSteps, LastBackupRecord {
    QString id;
    QString folder;
    RetrySchedule::Draw draw;
    SystemClock clock;
    RunContext context{*this, clock, folder};
    RunController runs{context, *this};
    std::unique_ptr<RemoteStore> cloud = newCloudStore();
    QStringList log;
    QString failure;
    bool completed = false;
    QString error;
    SteadyClock::time_point started;
    SteadyClock::time_point ended;

    Store(QString storeId, QString storeFolder, RetrySchedule::Draw retryDraw)
        : id(std::move(storeId)), folder(std::move(storeFolder)), draw(std::move(retryDraw)) {}

    void writeLog(const QString& line) override { log << line; }
    std::optional<QString> storeIdentifier() override { return id; }
    void backupStep() override {}
    void uploadStep() override {
        const SettingsSnapshot settings(SettingsFile(SettingsFile::pathIn(folder)));
        UploadStep step(context, settings, runs, *cloud, *this, {}, draw);
        completed = step.run();
        failure = step.failure();
    }
    void recordLastBackup(const QDateTime&) override {}

    void run() {
        started = SteadyClock::now();
        try {
            runs.runSequence();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        ended = SteadyClock::now();
    }

    int retries() const {
        return int(std::count_if(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Bağlantı koptu"));
        }));
    }
};

// A ZIP of 2013.fbk with incompressible contents of the given size, different for every store.
bool makeArchive(const QString& folder, const QString& id, qint64 bytes) {
    const StoreLayout layout(folder);
    QFile fbk(layout.backupFile());
    if (!fbk.open(QIODevice::WriteOnly))
        return false;
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator gen(id.toUInt());
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    if (fbk.write(data) != data.size())
        return false;
    fbk.close();
    return CreateZipfile(layout.archive(id), layout.backupFile());
}

// Whether the server's folder holds the store's slot file, whole and written after the start.
bool onServer(const QString& serverFolder, const Store& store, const QDateTime& since) {
    const QFileInfo remote(serverFolder + u'/' + store.id + QStringLiteral("-1.zip"));
    const QFileInfo local(StoreLayout(store.folder).archive(store.id));
    return remote.exists() && remote.size() == local.size() && remote.lastModified() >= since;
}

double secondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// User and system CPU seconds of this process so far: what the stores' own work costs.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 8) {
        std::fprintf(
            stderr,
            "usage: %s WORK_DIR CLOUD_INI STORES SPREAD_SECONDS FIRST_ID SERVER_FOLDER WAITS\n"
            "  CLOUD_INI: a BULUT section every store's settings get; SERVER_FOLDER: where\n"
            "  the server keeps /var/sftp, to check what arrived; WAITS: spread (the\n"
            "  service's) or fixed (5/30/120 s for every store).\n"
            "prints: stores completed after_retries failed lost last_in_s retries by_retries\n"
            "  cpu_s (by_retries: completed uploads that took 1/2/3... retries; cpu_s: the\n"
            "  stores' CPU seconds)\n"
            "then one line per failure text with its count\n",
            argv[0]);
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    QFile cloudIni(QString::fromLocal8Bit(argv[2]));
    const int count = QByteArray(argv[3]).toInt();
    const double spread = QByteArray(argv[4]).toDouble();
    const quint64 firstId = QByteArray(argv[5]).toULongLong();
    const QString serverFolder = QString::fromLocal8Bit(argv[6]);
    const QByteArray waits(argv[7]);
    if (!cloudIni.open(QIODevice::ReadOnly) || count <= 0 || spread < 0 || firstId == 0 ||
        (waits != "spread" && waits != "fixed")) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    const QByteArray settings = cloudIni.readAll();

    std::vector<std::unique_ptr<Store>> stores;
    for (int i = 0; i < count; ++i) {
        const QString id = QString::number(firstId + quint64(i));
        const QString folder = work + u'/' + id;
        QFile ini(SettingsFile::pathIn(folder));
        if (!QDir().mkpath(folder + QStringLiteral("/db")) || !ini.open(QIODevice::WriteOnly) ||
            ini.write(settings) != settings.size() || !makeArchive(folder, id, 200 * 1024)) {
            std::fprintf(stderr, "cannot prepare store %s\n", qPrintable(id));
            return 1;
        }
        // The middle of every draw lands each retry on its nominal time.
        RetrySchedule::Draw draw;
        if (waits == "fixed")
            draw = [] { return 0.5; };
        stores.push_back(std::make_unique<Store>(id, folder, std::move(draw)));
    }

    // The same spread of start times on every run of the bench.
    QRandomGenerator gen(count);
    std::vector<double> offsets(static_cast<size_t>(count));
    for (double& o : offsets)
        o = gen.generateDouble() * spread;
    // Whole seconds: a file's time stamp may be truncated below the start.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    const double cpuBefore = cpuSeconds();
    const auto zero = SteadyClock::now();
    std::vector<std::thread> threads;
    threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            std::this_thread::sleep_until(zero +
                                          std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(offsets[size_t(i)])));
            stores[size_t(i)]->run();
        });
    for (std::thread& t : threads)
        t.join();

    int completed = 0, afterRetries = 0, failed = 0, lost = 0, retries = 0;
    QList<int> byRetries;
    double lastIn = 0;
    QMap<QString, int> failures;
    for (const auto& s : stores) {
        retries += s->retries();
        if (s->completed) {
            ++completed;
            afterRetries += s->retries() > 0 ? 1 : 0;
            if (s->retries() > 0) {
                byRetries.resize(std::max(byRetries.size(), qsizetype(s->retries())));
                ++byRetries[s->retries() - 1];
            }
            lastIn = std::max(lastIn, secondsBetween(zero, s->ended));
        } else {
            ++failed;
            ++failures[s->error.isEmpty() ? s->failure : s->error];
        }
        if (!onServer(serverFolder, *s, since))
            ++lost;
    }
    QStringList tally;
    for (int n : byRetries)
        tally << QString::number(n);
    std::printf("%d %d %d %d %d %.1f %d %s %.1f\n", count, completed, afterRetries, failed, lost,
                lastIn, retries, tally.isEmpty() ? "-" : qPrintable(tally.join(u'/')),
                cpuSeconds() - cpuBefore);
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        std::printf("%d x %s\n", it.value(), qPrintable(it.key()));
    return 0;
}
