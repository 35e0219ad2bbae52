#include "mobile_server/core/protocol/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <limits>

namespace protocol {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(QByteArray& out, char16_t unit) {
    const char escape[] = {'\\',
                           'u',
                           kHex[(unit >> 12) & 0xF],
                           kHex[(unit >> 8) & 0xF],
                           kHex[(unit >> 4) & 0xF],
                           kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

void appendText(QByteArray& out, const QString& text) {
    out.append('"');
    const qsizetype n = text.size();
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = units[i].unicode();
        if (u == u'"' || u == u'\\') {
            out.append('\\').append(char(u));
        } else if (u < 0x20) {
            switch (u) {
            case u'\n':
                out.append("\\n", 2);
                break;
            case u'\r':
                out.append("\\r", 2);
                break;
            case u'\t':
                out.append("\\t", 2);
                break;
            case u'\b':
                out.append("\\b", 2);
                break;
            case u'\f':
                out.append("\\f", 2);
                break;
            default:
                appendEscape(out, u);
            }
        } else if (u < 0x80) {
            out.append(char(u));
        } else if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6))).append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && units[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(u, units[++i].unicode());
            out.append(char(0xF0 | (c >> 18)))
                .append(char(0x80 | ((c >> 12) & 0x3F)))
                .append(char(0x80 | ((c >> 6) & 0x3F)))
                .append(char(0x80 | (c & 0x3F)));
        } else if (QChar::isSurrogate(u)) {
            appendEscape(out, u);
        } else {
            out.append(char(0xE0 | (u >> 12)))
                .append(char(0x80 | ((u >> 6) & 0x3F)))
                .append(char(0x80 | (u & 0x3F)));
        }
    }
    out.append('"');
}

} // namespace

void appendJson(QByteArray& out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null", 4);
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? QByteArrayView("true") : QByteArrayView("false"));
        return;
    case QJsonValue::Double: {
        // Whole numbers keep every digit (ids beyond 2^53 included).
        constexpr qint64 kNone = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(kNone);
        out.append(whole != kNone
                       ? QByteArray::number(whole)
                       : QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
        return;
    }
    case QJsonValue::String:
        appendText(out, value.toString());
        return;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue& v : value.toArray()) {
            if (!std::exchange(first, false))
                out.append(',');
            appendJson(out, v);
        }
        out.append(']');
        return;
    }
    case QJsonValue::Object: {
        out.append('{');
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin())
                out.append(',');
            appendText(out, it.key());
            out.append(':');
            appendJson(out, it.value());
        }
        out.append('}');
        return;
    }
    }
}

} // namespace protocol
