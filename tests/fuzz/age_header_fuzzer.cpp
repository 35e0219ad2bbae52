// Any bytes as an encrypted copy: the header reader either refuses them with AgeError or reads a
// header that, written again, gives exactly the bytes it consumed; the report's keyless check of
// the copy passes only a size that a payload of whole chunks after that header has; the whole
// file then goes through the decryptor (armor, stanzas, MAC) with a fixed identity.
#include "cloud/age/age_decryptor.h"
#include "cloud/age/age_error.h"
#include "cloud/encrypted_inspect.h"

#include <QBuffer>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QBuffer source;
        source.setData(bytes);
        source.open(QIODevice::ReadOnly);
        try {
            const AgeHeader header = ageheader::read(source);
            if (ageheader::encode(ageheader::macInput(header.stanzas), header.mac) !=
                bytes.left(source.pos()))
                std::abort();
        } catch (const AgeError&) {
        }
    }
    for (const quint64 listed : {quint64(bytes.size()), ~quint64(0)}) {
        const encryptedinspect::Finding finding =
            encryptedinspect::inspect(listed, bytes.left(encryptedinspect::kHeadBytes));
        if (finding.shape == encryptedinspect::Shape::Sound &&
            (finding.plainSize <= 0 ||
             quint64(finding.headerSize + PayloadStream::sealedSize(finding.plainSize)) != listed))
            std::abort();
    }
    static const AgeIdentity identity(AgeIdentity::parse(
        "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX"));
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    try {
        AgeDecryptor decryptor(source, {identity});
        while (!decryptor.nextChunk().isEmpty()) {
        }
    } catch (const AgeError&) {
    }
    return 0;
}
