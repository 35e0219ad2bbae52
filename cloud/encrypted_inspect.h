#pragma once

#include <QByteArray>
#include <QString>

// What an encrypted copy (age v1) shows without its key, read from its first bytes and its size
// alone, so that a copy on the server can be checked with one small read: the header's form and
// whether the rest is a payload nonce and whole STREAM chunks.
namespace encryptedinspect {

// The header must end within the first kHeadBytes: about 80 X25519 recipients, where the upload
// writes a few. A longer one is reported malformed rather than read in further rounds.
constexpr quint32 kHeadBytes = 8 * 1024;

enum class Shape {
    Sound,
    // The file ends inside its header.
    Cut,
    // Not an age v1 header (or one longer than kHeadBytes), or a recipient stanza out of form.
    HeaderMalformed,
    // What follows the header is not a payload nonce and whole chunks, or it holds nothing.
    SizesDisagree,
};

struct Finding {
    Shape shape = Shape::HeaderMalformed;
    // The operator's text when not sound.
    QString detail;
    qint64 headerSize = 0;
    qint64 plainSize = 0;
};

// head: the first min(size, kHeadBytes) bytes.
Finding inspect(quint64 size, const QByteArray& head);

// Turkish words for the shape, as the report prints it.
QString shapeText(Shape shape);

} // namespace encryptedinspect
