#include "cloud/encrypted_inspect.h"

#include "cloud/age/age_error.h"
#include "cloud/age/age_header.h"
#include "cloud/age/payload_stream.h"
#include "cloud/age/x25519_stanza.h"

#include <QBuffer>
#include <limits>

namespace encryptedinspect {

QString shapeText(Shape shape) {
    switch (shape) {
    case Shape::Sound:
        return QStringLiteral("sağlam");
    case Shape::Cut:
        return QStringLiteral("kesik");
    case Shape::HeaderMalformed:
        return QStringLiteral("başlık bozuk");
    case Shape::SizesDisagree:
        return QStringLiteral("boyutlar tutmuyor");
    }
    return {};
}

Finding inspect(quint64 size, const QByteArray& head) {
    QBuffer source;
    source.setData(head);
    source.open(QIODevice::ReadOnly);
    try {
        const AgeHeader header = ageheader::read(source);
        for (const AgeStanza& stanza : header.stanzas)
            x25519stanza::checkForm(stanza);
    } catch (const AgeError& e) {
        if (e.kind() != AgeError::Kind::Truncated)
            return {Shape::HeaderMalformed, e.message(), 0, 0};
        // A read shorter than asked ended at the file's end; a full one at the bound.
        if (head.size() >= qsizetype(kHeadBytes))
            return {
                Shape::HeaderMalformed,
                QStringLiteral("Şifreli dosyanın başlığı ilk %1 baytta bitmiyor.").arg(kHeadBytes),
                0, 0};
        return {Shape::Cut, e.message(), 0, 0};
    }
    const qint64 headerSize = source.pos();
    // The size is the server's listing: checked before any arithmetic.
    if (size > quint64(std::numeric_limits<qint64>::max()))
        return {
            Shape::SizesDisagree,
            QStringLiteral("Şifreli dosyanın boyutu (%1 bayt) olamayacak kadar büyük.").arg(size),
            headerSize, 0};
    const qint64 payload = qint64(size) - headerSize;
    const std::optional<qint64> plainSize = PayloadStream::plainSize(payload);
    if (!plainSize)
        return {Shape::SizesDisagree,
                QStringLiteral("Şifreli dosyanın başlıktan (%1 bayt) sonraki %2 baytı 16 baytlık "
                               "nonce ve 64 KiB'lık parçalar (her biri 16 bayt etiketle) olamaz.")
                    .arg(headerSize)
                    .arg(payload),
                headerSize, 0};
    if (*plainSize == 0)
        return {Shape::SizesDisagree, QStringLiteral("Şifreli dosyanın içindeki arşiv boş."),
                headerSize, 0};
    return {Shape::Sound, {}, headerSize, *plainSize};
}

} // namespace encryptedinspect
