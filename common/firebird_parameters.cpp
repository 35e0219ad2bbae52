#include "common/firebird_parameters.h"

namespace firebird {

ParameterBuffer& ParameterBuffer::add(unsigned char tag) {
    m_bytes.append(static_cast<char>(tag));
    return *this;
}

ParameterBuffer& ParameterBuffer::addShortText(unsigned char tag, const QByteArray& text) {
    const QByteArray cut = text.left(0xFF);
    add(tag);
    m_bytes.append(static_cast<char>(cut.size()));
    m_bytes.append(cut);
    return *this;
}

ParameterBuffer& ParameterBuffer::addLongText(unsigned char tag, const QByteArray& text) {
    const QByteArray cut = text.left(0xFFFF);
    add(tag);
    m_bytes.append(static_cast<char>(cut.size() & 0xFF));
    m_bytes.append(static_cast<char>((cut.size() >> 8) & 0xFF));
    m_bytes.append(cut);
    return *this;
}

} // namespace firebird
