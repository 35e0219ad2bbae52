/* The reference: a bare TCP echo, one thread per connection, every byte sent straight back.
 * Usage: line_echo PORT */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static void* serve(void* arg) {
    int fd = (int)(intptr_t)arg;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        if (write(fd, buffer, (size_t)n) != n)
            break;
    close(fd);
    return NULL;
}

int main(int argc, char** argv) {
    int one = 1;
    struct sockaddr_in6 address = {0};
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    if (argc != 2 || listener < 0)
        return 2;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons((uint16_t)atoi(argv[1]));
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        perror("line_echo");
        return 1;
    }
    for (;;) {
        pthread_t thread;
        int fd = accept(listener, NULL, NULL);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_create(&thread, NULL, serve, (void*)(intptr_t)fd);
        pthread_detach(thread);
    }
}
