#include "tools/qdmobil/record_lines.h"

#include <QJsonDocument>

namespace {

enum class Scan { Same, Respelled, Unusual };

Scan worse(Scan a, Scan b) {
    return a > b ? a : b;
}

// The length of the UTF-8 sequence at p that encodes one code point, 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF are not).
int utf8Length(const unsigned char* p, const unsigned char* end) {
    const auto tail = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    const unsigned char b = p[0];
    if (b >= 0xC2 && b <= 0xDF)
        return tail(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!tail(1) || !tail(2))
            return 0;
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0))
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3))
            return 0;
        if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Scanner {
public:
    Scanner(const unsigned char* p, const unsigned char* end) : m_p(p), m_end(end) {}

    bool atEnd() const { return m_p == m_end; }
    const unsigned char* position() const { return m_p; }

    bool take(unsigned char c) {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // A string after its opening quote. Qt writes back \" \\ \b \f \n \r \t as they are and
    // UTF-8 as it is; it writes other escapes and raw control characters its own way.
    Scan string() {
        Scan scan = Scan::Same;
        while (m_p != m_end) {
            const unsigned char c = *m_p;
            if (c == '"') {
                ++m_p;
                return scan;
            }
            if (c == '\\') {
                if (m_end - m_p < 2)
                    return Scan::Unusual;
                const unsigned char e = m_p[1];
                m_p += 2;
                if (e == 'u') {
                    if (m_end - m_p < 4 || !isHex(m_p[0]) || !isHex(m_p[1]) || !isHex(m_p[2]) ||
                        !isHex(m_p[3]))
                        return Scan::Unusual;
                    m_p += 4;
                    scan = Scan::Respelled;
                } else if (e == '/') {
                    scan = Scan::Respelled;
                } else if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                           e != 't') {
                    return Scan::Unusual;
                }
            } else if (c < 0x20) {
                ++m_p;
                scan = Scan::Respelled;
            } else if (c < 0x80) {
                ++m_p;
            } else {
                const int n = utf8Length(m_p, m_end);
                if (n == 0)
                    return Scan::Unusual;
                m_p += n;
            }
        }
        return Scan::Unusual;
    }

    // A number; Qt keeps a whole number of up to 18 digits as that integer and writes it back
    // alike, except -0. Any other number goes through a double.
    Scan number() {
        const unsigned char* const start = m_p;
        take('-');
        const unsigned char* const digits = m_p;
        if (take('0')) {
            if (m_p != m_end && isDigit(*m_p))
                return Scan::Unusual;
        } else if (m_p != m_end && *m_p >= '1' && *m_p <= '9') {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        } else {
            return Scan::Unusual;
        }
        const auto length = m_p - digits;
        Scan scan =
            length <= 18 && !(*start == '-' && *digits == '0') ? Scan::Same : Scan::Respelled;
        if (take('.')) {
            if (!someDigits())
                return Scan::Unusual;
            scan = Scan::Respelled;
        }
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!someDigits())
                return Scan::Unusual;
            scan = Scan::Respelled;
        }
        return scan;
    }

    bool word(QByteArrayView w) {
        if (m_end - m_p < w.size() || QByteArrayView(m_p, w.size()) != w)
            return false;
        m_p += w.size();
        return true;
    }

    // A record: an array of strings, numbers, true, false and null, nothing between them.
    Scan record() {
        if (!take('['))
            return Scan::Unusual;
        if (take(']'))
            return Scan::Same;
        Scan scan = Scan::Same;
        do {
            scan = worse(scan, value());
            if (scan == Scan::Unusual)
                return scan;
        } while (take(','));
        return take(']') ? scan : Scan::Unusual;
    }

private:
    Scan value() {
        if (m_p == m_end)
            return Scan::Unusual;
        switch (*m_p) {
        case '"':
            ++m_p;
            return string();
        case 't':
            return word("true") ? Scan::Same : Scan::Unusual;
        case 'f':
            return word("false") ? Scan::Same : Scan::Unusual;
        case 'n':
            return word("null") ? Scan::Same : Scan::Unusual;
        default:
            return number();
        }
    }

    bool someDigits() {
        const unsigned char* const start = m_p;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        return m_p != start;
    }

    const unsigned char* m_p;
    const unsigned char* const m_end;
};

} // namespace

std::optional<QByteArray> recordsAsLines(QByteArrayView line, qint64 id) {
    const QByteArray prefix = R"({"jsonrpc":"2.0","method":"Records","params":{"id":)" +
                              QByteArray::number(id) + R"(,"Records":[)";
    const QByteArrayView suffix = "]}}";
    if (line.size() < prefix.size() + suffix.size() || !line.startsWith(prefix) ||
        !line.endsWith(suffix))
        return std::nullopt;
    const QByteArrayView body =
        line.sliced(prefix.size(), line.size() - prefix.size() - suffix.size());
    const auto* const begin = reinterpret_cast<const unsigned char*>(body.data());
    Scanner scanner(begin, begin + body.size());
    QByteArray out;
    out.reserve(body.size() + body.size() / 16);
    while (!scanner.atEnd()) {
        if (!out.isEmpty() && !scanner.take(','))
            return std::nullopt;
        const unsigned char* const start = scanner.position();
        const Scan scan = scanner.record();
        const QByteArrayView record(start, scanner.position() - start);
        if (scan == Scan::Unusual)
            return std::nullopt;
        if (scan == Scan::Same) {
            out += record;
        } else {
            const QJsonDocument document = QJsonDocument::fromJson(record.toByteArray());
            if (!document.isArray())
                return std::nullopt;
            out += document.toJson(QJsonDocument::Compact);
        }
        out += '\n';
    }
    return out;
}
