// A soak of qdsunucu: N sessions, each sending one request after another (EchoString, a
// 100-row page of STOK, or an update packet changing one STOK record), with a short random
// pause between them; now and then a client is killed (reset) right after sending a request, so
// its session vanishes mid-fetch or mid-update, and connects and logs in again a little later.
//   mobile_soak PORT SESSIONS SECONDS USER PASSWORD STOK_ROWS
// Prints "warm" once every session has had an answer of each kind (so each module has its
// attachment and its statements, and the memory taken then is that of a server at work), then when
// the time is over and every answer still under way has come: "answered N", "killed N", "live N"
// and one line "error COUNT KIND" per kind of error; then "done" and holds the live sessions open
// until standard input closes (so their attachments can be counted).
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kKillChance = 0.005; // per request
constexpr int kMaxPauseMs = 100;      // between a session's requests
constexpr int kMaxAwayMs = 2000;      // a killed client's absence
constexpr size_t kKeptBytes = 400;    // of each line: enough to tell its kind

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

enum class State { Away, LoggingIn, Pausing, Waiting };

struct Session {
    int fd = -1;
    State state = State::Away;
    Clock::time_point next; // of the next request or reconnection
    std::string line;       // the start of the line under way
    int kind = 0;           // of the request under way: echo, page or update packet
    unsigned kinds = 0;     // the kinds answered on this connection, one bit each
    long answered = 0;      // on this connection
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: mobile_soak PORT SESSIONS SECONDS USER PASSWORD STOK_ROWS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int sessions = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string login =
        std::string(R"({"jsonrpc":"2.0","id":0,"method":"Login","params":[")") + argv[4] +
        R"(",")" + argv[5] + "\"]}\n";
    const int rows = std::atoi(argv[6]);

    std::mt19937 rng(20131);
    const auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
    const auto pause = [&] {
        return std::chrono::milliseconds(std::uniform_int_distribution<>(0, kMaxPauseMs)(rng));
    };

    const int epoll = ::epoll_create1(0);
    std::vector<Session> state(static_cast<size_t>(sessions));
    std::map<std::string, long> errors;
    long answered = 0;
    long killed = 0;
    long id = 0;
    bool killing = false; // from the time every session has had its first answer

    const auto drop = [&](Session& s) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
        ::close(s.fd);
        s.fd = -1;
        s.state = State::Away;
        s.line.clear();
        s.answered = 0;
        s.kinds = 0;
        s.next = Clock::now() +
                 std::chrono::milliseconds(std::uniform_int_distribution<>(0, kMaxAwayMs)(rng));
    };
    const auto send = [&](Session& s, const std::string& text) {
        if (::send(s.fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
            ++errors["send failed"];
            drop(s);
            return false;
        }
        return true;
    };
    const auto connect = [&](size_t i) {
        Session& s = state[i];
        s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s.fd < 0)
            fail("socket");
        if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ++errors["connect failed"];
            ::close(s.fd);
            s.fd = -1;
            s.next = Clock::now() + std::chrono::milliseconds(kMaxAwayMs);
            return;
        }
        const int one = 1;
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = uint32_t(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &e);
        s.state = State::LoggingIn;
        send(s, login);
    };
    // The next request; sometimes the client dies right after sending it.
    const auto request = [&](Session& s, bool mayDie) {
        const int kind = std::uniform_int_distribution<>(0, 2)(rng);
        const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + ",";
        std::string text;
        if (kind == 0) {
            text = head + R"("method":"TServerMethods1.EchoString","params":["Merhaba dünya"]})";
        } else if (kind == 1) {
            text = head + R"("method":"TServerMethods1.GetRecords",)"
                          R"("params":{"Provider":"DataSetProvider3","Count":100}})";
        } else {
            const int record = std::uniform_int_distribution<>(1, rows)(rng);
            const int quantity = std::uniform_int_distribution<>(0, 99999)(rng);
            text = head +
                   R"("method":"TServerMethods1.ApplyUpdates","params":)"
                   R"({"Provider":"DataSetProvider3","MaxErrors":0,"Delta":[)"
                   R"({"Change":"Modify","Old":{"ID":)" +
                   std::to_string(record) + R"(},"New":{"MIKTAR":)" + std::to_string(quantity) +
                   "}}]}}";
        }
        s.kind = kind;
        if (!send(s, text + "\n"))
            return;
        s.state = State::Waiting;
        if (mayDie && killing && chance(kKillChance)) {
            // A reset, as when the phone's process is killed or it leaves the Wi-Fi.
            const linger reset{1, 0};
            ::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ++killed;
            drop(s);
        }
    };
    // A whole line has come: notifications are skipped; an answer is counted and classified.
    const auto lineDone = [&](Session& s, bool running) {
        const std::string& l = s.line;
        const bool error = l.rfind(R"({"error")", 0) == 0;
        if (!error && l.rfind(R"({"id":)", 0) != 0)
            return;
        if (s.state == State::LoggingIn) {
            if (error) {
                ++errors["login refused"];
                drop(s);
                return;
            }
        } else {
            ++answered;
            ++s.answered;
            s.kinds |= 1u << s.kind;
            if (error) {
                const size_t m = l.find(R"("message":")");
                ++errors["error answer: " + (m == std::string::npos ? l : l.substr(m + 11, 60))];
            } else if (s.kind == 2 && l.find(R"("ErrorCount":0)") == std::string::npos) {
                const size_t m = l.find(R"("Message":")");
                ++errors["update refused: " + (m == std::string::npos ? l : l.substr(m + 11, 60))];
            }
        }
        s.state = State::Pausing;
        s.next = Clock::now() + (running ? pause() : std::chrono::milliseconds(0));
    };

    std::vector<epoll_event> events(static_cast<size_t>(sessions));
    std::vector<char> buffer(1 << 16);
    const auto serve = [&](bool running) {
        const int n = ::epoll_wait(epoll, events.data(), sessions, 10);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[size_t(k)].data.u32;
            Session& s = state[i];
            const ssize_t got = ::recv(s.fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                ++errors["closed by the server"];
                drop(s);
                continue;
            }
            for (ssize_t b = 0; b < got && s.fd >= 0; ++b) {
                const char c = buffer[size_t(b)];
                if (c != '\n') {
                    if (s.line.size() < kKeptBytes)
                        s.line += c;
                    continue;
                }
                lineDone(s, running);
                s.line.clear();
            }
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < state.size(); ++i) {
            Session& s = state[i];
            if (now < s.next)
                continue;
            if (s.state == State::Away && running)
                connect(i);
            else if (s.state == State::Pausing && (running || s.answered == 0))
                request(s, running);
        }
    };

    for (size_t i = 0; i < state.size(); ++i)
        connect(i);
    const auto warmEnd = Clock::now() + std::chrono::seconds(300);
    const auto warm = [&] {
        for (const Session& s : state)
            if (s.kinds != 7u)
                return false;
        return true;
    };
    while (!warm() && Clock::now() < warmEnd)
        serve(true);
    std::printf("warm\n");
    std::fflush(stdout);
    killing = true;

    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
        serve(true);
    // No more requests; the answers under way and the logins of returning clients come in.
    const auto settled = [&] {
        for (const Session& s : state)
            if (s.state == State::LoggingIn || s.state == State::Waiting ||
                (s.state == State::Pausing && s.answered == 0))
                return false;
        return true;
    };
    const auto drainEnd = Clock::now() + std::chrono::seconds(60);
    while (!settled() && Clock::now() < drainEnd)
        serve(false);
    long live = 0;
    for (const Session& s : state)
        live += s.fd >= 0 && s.answered > 0;
    std::printf("answered %ld\nkilled %ld\nlive %ld\n", answered, killed, live);
    for (const auto& [kind, count] : errors)
        std::printf("error %ld %s\n", count, kind.c_str());
    std::printf("done\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
