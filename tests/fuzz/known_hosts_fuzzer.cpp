// Any bytes as a known_hosts file: reading never fails, and a host key added to it is found
// after the keys it held, which stay as they were.
#include "backup_service/core/ssh2/ssh2_known_hosts.h"
#include "scratch_file.h"

#include <cstdlib>

namespace {

// An ssh-ed25519 key blob: the type string, then the 32-byte key, each behind a 32-bit length.
QByteArray ed25519Blob() {
    QByteArray blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob.append(32, '\x5a');
    return blob;
}

struct Host {
    const char* name;
    quint16 port;
};
const Host kHosts[] = {{"example.org", 22}, {"127.0.0.1", 2222}, {"", 22}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = writeScratchFile("known-hosts", data, size);
    const ssh2::KnownHosts knownHosts(path);
    for (const Host& host : kHosts)
        knownHosts.keysFor(QString::fromLatin1(host.name), host.port);

    const QString added = QStringLiteral("127.0.0.1");
    const std::vector<QByteArray> before = knownHosts.keysFor(added, 2222);
    knownHosts.add(added, 2222, ed25519Blob());
    std::vector<QByteArray> after = knownHosts.keysFor(added, 2222);
    if (after.empty() || after.back() != ed25519Blob())
        std::abort();
    after.pop_back();
    if (after != before)
        std::abort();
    return 0;
}
