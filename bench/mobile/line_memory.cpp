// What one long line costs a session, in the process's resident memory:
//   line_memory echo MIB [ascii|turkish]   an EchoString request line of MIB MiB (the default line
//                                          limit), its text all ASCII or all two-byte Turkish
//                                          letters: the peak it adds, beside the line's size
//   line_memory refused MIB                MIB MiB without a '\n' (more than the limit): the peak
//                                          it adds, and what is left once the session is gone
// The bytes come in 64 KiB reads, as the server's sessions read them; the answer goes to a sink
// that only counts it. One measurement per process, so no allocator state of another is held.
#include "bench/process_memory.h"
#include "mobile_server/core/protocol/line_framing.h"
#include "mobile_server/core/session.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr qsizetype kRead = 65536;

class CountingSink : public OutputSink {
public:
    qsizetype bytes = 0;
    QByteArray tail;
    bool write(QByteArrayView out) override {
        bytes += out.size();
        tail = out.last(std::min<qsizetype>(out.size(), 200)).toByteArray();
        return true;
    }
};

std::unique_ptr<Session> makeSession(CountingSink& sink, SessionSettings& settings) {
    settings.login.emplace(QStringLiteral("u"), QStringLiteral("p"));
    settings.maxLineBytes = protocol::kDefaultMaxLineBytes;
    auto session = std::make_unique<Session>(
        settings,
        [] {
            return std::make_unique<TServerMethods1>(
                DatabaseTarget{},
                [](const QString&, VrmConnection*) { return std::unique_ptr<Provider>(); });
        },
        sink);
    session->feed(R"({"jsonrpc":"2.0","id":0,"method":"Login","params":["u","p"]})"
                  "\n");
    // The module is made by the first call, outside the measurement.
    session->feed(R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods1.EchoString","params":["x"]})"
                  "\n");
    return session;
}

// Feeds size bytes: head, then filler up to size - tail.size(), then tail, in reads of kRead.
bool feedLine(Session& session, QByteArrayView head, QByteArrayView filler, QByteArrayView tail,
              qsizetype size) {
    QByteArray read;
    read.reserve(kRead);
    qsizetype sent = 0;
    const qsizetype fillerEnd = size - tail.size();
    while (sent < size) {
        read.clear();
        while (read.size() < kRead && sent < size) {
            if (sent < head.size()) {
                const qsizetype n = std::min(head.size() - sent, kRead - read.size());
                read.append(head.sliced(sent, n));
                sent += n;
            } else if (sent < fillerEnd) {
                qsizetype n = std::min(fillerEnd - sent, kRead - read.size());
                n -= n % filler.size();
                if (n == 0)
                    break;
                for (qsizetype k = 0; k < n; k += filler.size())
                    read.append(filler);
                sent += n;
            } else {
                const qsizetype n = std::min(size - sent, kRead - read.size());
                read.append(tail.sliced(sent - fillerEnd, n));
                sent += n;
            }
        }
        if (!session.feed(read))
            return false;
    }
    return true;
}

double mib(long kib) {
    return double(kib) / 1024;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: line_memory echo|refused MIB [ascii|turkish]\n");
        return 2;
    }
    const bool echo = std::strcmp(argv[1], "echo") == 0;
    const qsizetype size = qsizetype(std::atol(argv[2])) * 1024 * 1024;
    const bool turkish = argc > 3 && std::strcmp(argv[3], "turkish") == 0;

    CountingSink sink;
    SessionSettings settings;
    auto session = makeSession(sink, settings);
    sink.bytes = 0;
    const long before = benchmemory::statusKiB("VmRSS");
    benchmemory::resetPeak();

    if (echo) {
        // The line is exactly size bytes with its '\n'; the filler is whole letters, blanks make
        // up the rest.
        const QByteArray head =
            R"({"jsonrpc":"2.0","id":2,"method":"TServerMethods1.EchoString","params":[")";
        const QByteArray filler = turkish ? QByteArray("\xc5\x9f") : QByteArray("x");
        QByteArray tail = "\"]}\n";
        tail.prepend(QByteArray((size - head.size() - tail.size()) % filler.size(), ' '));
        if (size - 1 > settings.maxLineBytes || !feedLine(*session, head, filler, tail, size)) {
            std::fprintf(stderr, "the line was refused\n");
            return 1;
        }
        const long peak = benchmemory::statusKiB("VmHWM");
        if (sink.bytes < size - head.size() || !sink.tail.endsWith("\"}\n")) {
            std::fprintf(stderr, "no whole answer (%lld bytes)\n", qlonglong(sink.bytes));
            return 1;
        }
        std::printf("echo of a %.0f MiB line (%s text): peak added %.1f MiB = %.2fx the line   "
                    "target < 3x the line\n",
                    double(size) / 1048576, turkish ? "two-byte Turkish" : "ASCII",
                    mib(peak - before), double(peak - before) * 1024 / double(size));
        return 0;
    }

    const bool refused = !feedLine(*session, "x", "x", "x", size);
    const long peak = benchmemory::statusKiB("VmHWM");
    const long held = benchmemory::statusKiB("VmRSS");
    session.reset();
    const long after = benchmemory::statusKiB("VmRSS");
    std::printf("%.0f MiB without a line end (limit %.0f MiB, reads of %lld KiB): %s, peak added "
                "%.1f MiB (%.3fx the limit), held after the refusal %.1f MiB, after the session "
                "%.1f MiB   target: at most the limit plus one read, memory given back\n",
                double(size) / 1048576, double(settings.maxLineBytes) / 1048576,
                qlonglong(kRead / 1024), refused ? "refused" : "NOT refused", mib(peak - before),
                double(peak - before) * 1024 / double(settings.maxLineBytes), mib(held - before),
                mib(after - before));
    return refused ? 0 : 1;
}
