// line_sim LISTEN_PORT TARGET_PORT ONE_WAY_DELAY_MS RATE_BYTES_PER_S [MAX_SECONDS]: a shop's line
// on loopback for the benches (see tests/support/line_simulator.h); rate 0 leaves it free. Runs
// until SIGTERM, SIGINT or MAX_SECONDS (default 3600). Prints "session SECONDS" on standard output
// for each connection as it ends: the time from its accept to its close, the same for any client.
#include "support/line_simulator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: %s LISTEN_PORT TARGET_PORT ONE_WAY_DELAY_MS RATE_BYTES_PER_S "
                     "[MAX_SECONDS]\n",
                     argv[0]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before the relay's thread starts, so only sigtimedwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        linesim::LineSimulator line(uint16_t(std::atoi(argv[2])), uint16_t(std::atoi(argv[1])));
        line.setDelay(std::chrono::milliseconds(std::atoi(argv[3])));
        line.setRate(std::atoll(argv[4]));
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::seconds(argc == 6 ? std::atol(argv[5]) : 3600);
        size_t reported = 0;
        const timespec poll{0, 100'000'000};
        while (std::chrono::steady_clock::now() < until) {
            const bool stopped = sigtimedwait(&stop, nullptr, &poll) >= 0;
            const auto sessions = line.sessionTimes();
            for (; reported < sessions.size(); ++reported)
                std::printf("session %.3f\n",
                            std::chrono::duration<double>(sessions[reported]).count());
            std::fflush(stdout);
            if (stopped)
                break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
