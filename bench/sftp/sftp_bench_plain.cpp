// sftp_bench_plain HOST PORT USER PASSWORD LOCAL REMOTE UNIT: the plainest upload libssh2 allows
// (same socket options as the client), the limit for a client built on it.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
int fail(LIBSSH2_SESSION* session, const char* what) {
    char* message = nullptr;
    libssh2_session_last_error(session, &message, nullptr, 0);
    std::fprintf(stderr, "%s: %s\n", what, message ? message : "?");
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD LOCAL REMOTE UNIT\n", argv[0]);
        return 2;
    }
    const size_t unit = std::strtoul(argv[7], nullptr, 10);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1, buffer = 262144;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::atoi(argv[2])));
    inet_pton(AF_INET, argv[1], &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    libssh2_init(0);
    LIBSSH2_SESSION* session = libssh2_session_init();
    if (libssh2_session_handshake(session, fd) != 0)
        return fail(session, "handshake");
    if (libssh2_userauth_password(session, argv[3], argv[4]) != 0)
        return fail(session, "password");
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
    if (!sftp)
        return fail(session, "sftp");
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open(
        sftp, argv[6], LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
    if (!file)
        return fail(session, "open");
    const int local = open(argv[5], O_RDONLY);
    std::vector<char> data(unit);
    for (ssize_t got; (got = read(local, data.data(), unit)) > 0;) {
        for (ssize_t offset = 0; offset < got;) {
            const ssize_t rc = libssh2_sftp_write(file, data.data() + offset, size_t(got - offset));
            if (rc < 0)
                return fail(session, "write");
            offset += rc;
        }
    }
    libssh2_sftp_close(file);
    libssh2_sftp_shutdown(sftp);
    libssh2_session_disconnect(session, "bye");
    libssh2_session_free(session);
    close(fd);
    close(local);
    return 0;
}
