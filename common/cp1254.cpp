#include "common/cp1254.h"

#include <array>

namespace {
// 0x80..0x9F; bytes the code page leaves undefined map to the same code point, as Windows does.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};

char16_t toUnicode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F)
        return kHigh[b - 0x80];
    switch (b) {
    case 0xD0:
        return 0x011E; // Ğ
    case 0xDD:
        return 0x0130; // İ
    case 0xDE:
        return 0x015E; // Ş
    case 0xF0:
        return 0x011F; // ğ
    case 0xFD:
        return 0x0131; // ı
    case 0xFE:
        return 0x015F; // ş
    default:
        return b;
    }
}

// The byte of each UTF-16 unit, -1 where the code page has none.
const std::array<int, 0x10000>& reverse() {
    static const auto table = [] {
        std::array<int, 0x10000> t{};
        t.fill(-1);
        for (int b = 0; b < 256; ++b)
            t[toUnicode(static_cast<unsigned char>(b))] = b;
        return t;
    }();
    return table;
}
} // namespace

namespace cp1254 {

QString decode(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.append(QChar(toUnicode(static_cast<unsigned char>(c))));
    return out;
}

std::optional<QByteArray> encode(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const int b = reverse()[ch.unicode()];
        if (b < 0)
            return std::nullopt;
        out.append(static_cast<char>(b));
    }
    return out;
}

QString firstUnencodable(QStringView text) {
    for (QChar ch : text)
        if (reverse()[ch.unicode()] < 0)
            return QString(ch);
    return {};
}

} // namespace cp1254
