// Keeps N sessions busy with EchoString round trips, one request in flight per session, and
// counts the answers (any line back counts, so the same driver measures the bare echo).
//   mobile_bench PORT SESSIONS SECONDS [USER PASSWORD]
//   mobile_bench PORT SESSIONS hold [USER PASSWORD]   opens the sessions, makes one call in each,
//                                                     says "ready" and keeps them until stdin ends
//   mobile_bench PORT CONNECTIONS silent               opens connections that never speak, says
//                                                     "ready" and keeps them until stdin ends
#include "line_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace benchline;

namespace {

const std::string kRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods1.EchoString","params":["Merhaba dünya"]})"
    "\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr,
                     "usage: mobile_bench PORT SESSIONS SECONDS|hold|silent [USER PASSWORD]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int sessions = std::atoi(argv[2]);
    const bool hold = std::strcmp(argv[3], "hold") == 0;
    if (std::strcmp(argv[3], "silent") == 0) {
        std::vector<int> silent;
        for (int i = 0; i < sessions; ++i)
            silent.push_back(connectTo(port));
        std::printf("ready\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    const double seconds = hold ? 0 : std::atof(argv[3]);

    std::vector<int> fds;
    for (int i = 0; i < sessions; ++i) {
        fds.push_back(connectTo(port));
        if (argc == 6) {
            sendAll(fds.back(),
                    std::string(R"({"jsonrpc":"2.0","id":0,"method":"Login","params":[")") +
                        argv[4] + R"(",")" + argv[5] + "\"]}\n");
            const std::string answer = readLine(fds.back());
            if (answer.find("\"result\"") == std::string::npos) {
                std::fprintf(stderr, "login failed: %s\n", answer.c_str());
                return 1;
            }
        }
    }
    if (hold) {
        for (const int fd : fds) {
            sendAll(fd, kRequest);
            readLine(fd);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }

    const int epoll = ::epoll_create1(0);
    std::vector<long> answered(size_t(sessions), 0);
    for (int i = 0; i < sessions; ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = uint32_t(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[size_t(i)], &e);
        sendAll(fds[size_t(i)], kRequest);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    long total = 0;
    std::vector<epoll_event> events(static_cast<size_t>(sessions));
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        const int n = ::epoll_wait(epoll, events.data(), sessions, 100);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[size_t(k)].data.u32;
            const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (got <= 0)
                fail("recv");
            // One request is in flight per session, so a line end is one whole answer.
            for (ssize_t b = 0; b < got; ++b)
                if (buffer[b] == '\n') {
                    ++answered[i];
                    ++total;
                    sendAll(fds[i], kRequest);
                }
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long idle = 0;
    for (const long a : answered)
        idle += a == 0;
    std::printf("%d %.0f %ld\n", sessions, double(total) / elapsed, idle);
    return 0;
}
