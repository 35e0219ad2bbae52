// N sessions, each asking for one page of records after another (one request in flight per
// session), for some seconds after one unmeasured round (in which each session's server module
// attaches to the database): requests per second, the 99th percentile of their latency, the
// sessions that got no answer in the measured time and the error answers. With NEXT_JSON_LINE,
// each session's first request is REQUEST and every later one NEXT (a client that sends its
// SQL text once and then pages on).
//   page_bench PORT SESSIONS SECONDS USER PASSWORD REQUEST_JSON_LINE [NEXT_JSON_LINE]
#include "line_client.h"

#include <algorithm>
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

using Clock = std::chrono::steady_clock;

// What a session has read of its current answer: the start of the line under way.
struct Session {
    std::string line;
    Clock::time_point sent;
    long answered = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: page_bench PORT SESSIONS SECONDS USER PASSWORD REQUEST [NEXT]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int sessions = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string request = std::string(argv[6]) + "\n";
    const std::string next = argc == 8 ? std::string(argv[7]) + "\n" : request;

    std::vector<int> fds;
    for (int i = 0; i < sessions; ++i) {
        fds.push_back(connectTo(port));
        sendAll(fds.back(), std::string(R"({"jsonrpc":"2.0","id":0,"method":"Login","params":[")") +
                                argv[4] + R"(",")" + argv[5] + "\"]}\n");
        if (readLine(fds.back()).find("\"result\"") == std::string::npos) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
    }
    const int epoll = ::epoll_create1(0);
    std::vector<Session> state(static_cast<size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = uint32_t(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[size_t(i)], &e);
    }
    // One round first, unmeasured: every session's module opens its database attachment.
    std::vector<double> latencies;
    long errors = 0;
    std::vector<epoll_event> events(static_cast<size_t>(sessions));
    std::vector<char> buffer(1 << 20);
    // Reads what has come; each answer is timed and followed by the next request.
    const auto serve = [&](int timeoutMs, bool again) {
        const int n = ::epoll_wait(epoll, events.data(), sessions, timeoutMs);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[size_t(k)].data.u32;
            Session& s = state[i];
            const ssize_t got = ::recv(fds[i], buffer.data(), buffer.size(), 0);
            if (got <= 0)
                fail("recv");
            for (ssize_t b = 0; b < got; ++b) {
                if (buffer[size_t(b)] != '\n') {
                    if (s.line.size() < 16)
                        s.line += buffer[size_t(b)];
                    continue;
                }
                // Records notifications come first; the answer starts with its id or error.
                const bool error = s.line.rfind(R"({"error")", 0) == 0;
                const bool answer = error || s.line.rfind(R"({"id":)", 0) == 0;
                s.line.clear();
                if (!answer)
                    continue;
                errors += error;
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - s.sent).count());
                ++s.answered;
                if (again) {
                    s.sent = Clock::now();
                    sendAll(fds[i], next);
                }
            }
        }
    };
    for (int i = 0; i < sessions; ++i) {
        state[size_t(i)].sent = Clock::now();
        sendAll(fds[size_t(i)], request);
    }
    const auto warmEnd = Clock::now() + std::chrono::seconds(300);
    const auto allAnswered = [&] {
        return std::all_of(state.begin(), state.end(),
                           [](const Session& s) { return s.answered > 0; });
    };
    while (!allAnswered() && Clock::now() < warmEnd)
        serve(100, false);
    if (!allAnswered()) {
        std::fprintf(stderr, "not every session was answered within 300 s\n");
        return 1;
    }
    latencies.clear();
    errors = 0;

    const auto start = Clock::now();
    for (int i = 0; i < sessions; ++i) {
        state[size_t(i)].answered = 0;
        state[size_t(i)].sent = Clock::now();
        sendAll(fds[size_t(i)], next);
    }
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
        serve(100, true);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long idle = 0;
    for (const Session& s : state)
        idle += s.answered == 0;
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies.empty()
                           ? 0
                           : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("%d %.0f %.1f %ld %ld\n", sessions, double(latencies.size()) / elapsed, p99, idle,
                errors);
    return 0;
}
