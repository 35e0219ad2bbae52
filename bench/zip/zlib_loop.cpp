// The limit for the archive format: the same zlib calls on the same buffers as CreateZipfile
// (16 KiB reads, CRC-32, raw deflate at the default level into a 64 KiB buffer written when full),
// without any ZIP headers or Qt.
#include <zlib.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT SOURCE\n", argv[0]);
        return 2;
    }
    const int in = ::open(argv[2], O_RDONLY);
    const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    std::vector<unsigned char> input(16384);
    std::vector<unsigned char> output(65536);
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return 1;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    for (;;) {
        const ssize_t n = ::read(in, input.data(), input.size());
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, input.data(), static_cast<uInt>(n));
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            rc = deflate(&z, flush);
            if (z.avail_out == 0) {
                if (!writeAll(out, output.data(), output.size())) {
                    return 1;
                }
                z.next_out = output.data();
                z.avail_out = static_cast<uInt>(output.size());
            }
        } while (z.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) {
            break;
        }
    }
    const bool ok = writeAll(out, output.data(), output.size() - z.avail_out);
    deflateEnd(&z);
    ::close(in);
    std::printf("crc32 %08lx in %lu out %lu\n", crc, z.total_in, z.total_out);
    return ok && ::close(out) == 0 ? 0 : 1;
}
