// Any bytes as the server's side of an SFTP channel: cut into packets and decoded, each either
// refused with ProtocolError or decoded; the same bytes fed in two different cuts give the same
// packets. The archive inspection runs on the same bytes as an archive's head and tail.
#include "cloud/archive_inspect.h"
#include "cloud/ssh2/sftp_packets.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The packet bodies of the stream, fed in blocks of the given size; stops at a refused length.
std::vector<QByteArray> bodies(const QByteArray& stream, qsizetype block) {
    sftpwire::PacketReader reader;
    std::vector<QByteArray> out;
    try {
        for (qsizetype at = 0; at < stream.size(); at += block) {
            reader.feed(stream.constData() + at, std::min(block, stream.size() - at));
            QByteArray body;
            while (reader.next(body))
                out.push_back(body);
        }
    } catch (const sftpwire::ProtocolError&) {
        out.push_back("refused");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<QByteArray> whole = bodies(stream, stream.size() + 1);
    if (bodies(stream, 7) != whole)
        std::abort();
    for (const QByteArray& body : whole) {
        try {
            const sftpwire::Reply reply = sftpwire::decode(body);
            if (reply.handle.size() > 256)
                std::abort();
        } catch (const sftpwire::ProtocolError&) {
        }
    }
    const QByteArray head = stream.left(archiveinspect::kHeadBytes);
    const QByteArray tail = stream.right(archiveinspect::kTailBytes);
    const auto finding = archiveinspect::inspect(quint64(stream.size()), head, tail, "2013.fbk");
    if (finding.shape == archiveinspect::Shape::Sound && finding.compressedSize > quint64(size))
        std::abort();
    return 0;
}
