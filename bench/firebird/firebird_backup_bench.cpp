// One backup request on <store>/db/2013.VRM into <store>/db/2013.fbk, as the backup step makes
// it (verbose output read line by line and dropped), with DB_SIFRE from <store>/qdayarlar.ini.
// Prints the number of output lines; bench/firebird/run times it against gbak.
#include "common/firebird_backup.h"
#include "common/firebird_settings.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STORE_DIR\n", argv[0]);
        return 2;
    }
    const QString store = QString::fromLocal8Bit(argv[1]);
    try {
        FirebirdBackupRequest request;
        request.password = firebird::administratorPassword(store);
        request.database = store + QStringLiteral("/db/2013.VRM");
        request.backupFile = store + QStringLiteral("/db/2013.fbk");
        long lines = 0;
        request.progress = [&lines](const QString&) { ++lines; };
        runFirebirdBackup(firebird::Client::load({store}), request);
        std::printf("%ld verbose lines\n", lines);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
