// Packs one file with CreateZipfile: for benchmarks and for checking archives by hand.
#include "cloud/zip_writer.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE SOURCE\n", argv[0]);
        return 2;
    }
    return CreateZipfile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
