// Runs the backup service's run sequence once in STORE (as at a scheduled time) and prints the
// seconds of each stage (backup request, compression, upload) and the memory the upload added to
// the process at its peak, in KiB, then the process's own CPU seconds (user and system) for the
// whole run, which the machine's load moves far less than the wall time. With --archive-mb N the
// backup file is replaced by N MB of random bytes before it is packed, so the archive (random bytes
// do not compress) has that size whatever the store's database.
#include "backup_service/core/backup_service.h"
#include "bench/process_memory.h"
#include "cloud/zip_writer.h"
#include "support/quiet_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

using benchmemory::resetPeak;
using benchmemory::statusKiB;

namespace {

// A window nobody looks at: it keeps the status lines and answers every question with No.
class BenchView final : public QuietView {
public:
    QStringList lines;

    void addStatusText(const QString& line) override { lines << line; }
    void reportFailure(const QString& reason) override {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
    }
};

// Replaces path by megabytes MB of random bytes; false when it cannot be written.
bool writeRandomFile(const QString& path, long megabytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (long i = 0; i < megabytes; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                              block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    long archiveMegabytes = 0;
    if (argc == 4 && std::strcmp(argv[2], "--archive-mb") == 0)
        archiveMegabytes = std::atol(argv[3]);
    if ((argc != 2 && argc != 4) || (argc == 4 && archiveMegabytes <= 0)) {
        std::fprintf(stderr, "usage: %s STORE_DIR [--archive-mb N]\n", argv[0]);
        return 2;
    }
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    SystemClock clock;
    BenchView view;
    QElapsedTimer timer;
    double backupSeconds = 0;
    double zipSeconds = 0;
    long idleKiB = 0;

    BackupService::Setup setup;
    setup.clock = &clock;
    setup.workingDirectory = QDir::currentPath();
    setup.createZipfile = [&](const QString& archive, const QString& source) {
        backupSeconds = timer.nsecsElapsed() / 1e9;
        if (archiveMegabytes > 0 && !writeRandomFile(source, archiveMegabytes))
            return false;
        timer.restart();
        const bool ok = CreateZipfile(archive, source);
        zipSeconds = timer.nsecsElapsed() / 1e9;
        resetPeak();
        idleKiB = statusKiB("VmRSS");
        timer.restart();
        return ok;
    };
    BackupService service(view, std::move(setup));
    timer.start();
    try {
        service.runSequence();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run failed: %s\n", e.what());
        return 1;
    }
    const double uploadSeconds = timer.nsecsElapsed() / 1e9;
    if (view.lines.isEmpty() ||
        !view.lines.last().endsWith(QStringLiteral(" - Dosya Başarıyla Buluta Yedeklendi"))) {
        std::fprintf(stderr, "run did not complete:\n%s\n", qPrintable(view.lines.join(u'\n')));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("backup %.3f\nzip %.3f\nupload %.3f\nupload-peak-kib %ld\ncpu %.3f\n",
                backupSeconds, zipSeconds, uploadSeconds, statusKiB("VmHWM") - idleKiB,
                seconds(usage.ru_utime) + seconds(usage.ru_stime));
    return 0;
}
