// sftp_bench_put HOST PORT USER PASSWORD LOCAL REMOTE [UNIT]: one upload with TSFTPClient::Put,
// with the default in-flight limit unless UNIT bounds it. On standard error: the progress events
// and the memory the upload added to the connected, idle process (peak resident set).
#include "bench/process_memory.h"
#include "cloud/ssh2/sftp_client.h"

#include <QFile>
#include <cstdio>

using benchmemory::statusKiB;

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD LOCAL REMOTE [UNIT]\n", argv[0]);
        return 2;
    }
    try {
        TSFTPClient client;
        client.Host = QString::fromLocal8Bit(argv[1]);
        client.Port = quint16(QByteArray(argv[2]).toUInt());
        client.UserName = QString::fromLocal8Bit(argv[3]);
        client.Password = QString::fromLocal8Bit(argv[4]);
        client.AuthModes = amPassword;
        if (argc == 8)
            client.SetWriteBufferLen(QByteArray(argv[7]).toLongLong());
        quint64 events = 0;
        client.OnTransferProgress = [&](TSFTPClient&, const QString&, quint64, quint64) {
            ++events;
        };
        QFile source(QString::fromLocal8Bit(argv[5]));
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s\n", qPrintable(source.errorString()));
            return 1;
        }
        client.Connect();
        const long idle = statusKiB("VmRSS");
        client.Put(source, QString::fromLocal8Bit(argv[6]));
        const long peak = statusKiB("VmHWM");
        client.Disconnect();
        std::fprintf(stderr, "progress events: %llu\nadded peak KiB: %ld\n",
                     static_cast<unsigned long long>(events), peak - idle);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
