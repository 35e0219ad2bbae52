// Any bytes as a known_hosts file: reading never fails, and a host key added to it is found
// after the keys it held, which stay as they were. Read in memory, through the code the file
// calls go through.
#include "cloud/ssh2/ssh2_known_hosts.h"

#include <QBuffer>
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

std::vector<QByteArray> keysFor(const QByteArray& file, const QString& host, quint16 port) {
    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly | QIODevice::Text);
    return ssh2::keysIn(device, host, port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const Host& host : kHosts)
        keysFor(file, QString::fromLatin1(host.name), host.port);

    const QString added = QStringLiteral("127.0.0.1");
    const std::vector<QByteArray> before = keysFor(file, added, 2222);
    const QByteArray grown =
        file + ssh2::hostLine(added, 2222, ed25519Blob(), !file.isEmpty() && !file.endsWith('\n'));
    std::vector<QByteArray> after = keysFor(grown, added, 2222);
    if (after.empty() || after.back() != ed25519Blob())
        std::abort();
    after.pop_back();
    if (after != before)
        std::abort();
    return 0;
}
