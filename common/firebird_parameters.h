#pragma once

#include <QByteArray>

// The parameter buffers of Firebird's C API (database, service, transaction parameter blocks and
// service requests): tags of one byte, and items of a tag, a length and text.
namespace firebird {

class ParameterBuffer {
public:
    ParameterBuffer() = default;

    // A tag on its own: a version, an action, a flag.
    ParameterBuffer& add(unsigned char tag);
    // A tag with text behind a one-byte length; the text is cut at 255 bytes.
    ParameterBuffer& addShortText(unsigned char tag, const QByteArray& text);
    // A tag with text behind a two-byte little-endian length; the text is cut at 65,535 bytes.
    ParameterBuffer& addLongText(unsigned char tag, const QByteArray& text);

    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace firebird
