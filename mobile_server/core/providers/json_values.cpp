#include "mobile_server/core/providers/json_values.h"

#include "common/cp1254.h"
#include "common/firebird_values.h"
#include "mobile_server/core/protocol/json_rpc.h"

#include <QCborValue>
#include <QJsonObject>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace jsonvalues {

namespace {

// Each WIN1254 byte as it stands inside a JSON string: UTF-8, or an escape.
struct TextTable {
    std::array<std::array<char, 7>, 256> bytes{};
    std::array<unsigned char, 256> length{};
    // Bytes that stand for themselves.
    std::array<bool, 256> plain{};

    TextTable() {
        for (int b = 0; b < 256; ++b) {
            QByteArray form;
            if (b == '"')
                form = "\\\"";
            else if (b == '\\')
                form = "\\\\";
            else if (b < 0x20)
                form = QByteArray("\\u00") + QByteArray::number(b, 16).rightJustified(2, '0');
            else
                form =
                    cp1254::decode(QByteArrayView(reinterpret_cast<const char*>(&b), 1)).toUtf8();
            length[std::size_t(b)] = static_cast<unsigned char>(form.size());
            std::copy(form.begin(), form.end(), bytes[std::size_t(b)].begin());
            plain[std::size_t(b)] = form.size() == 1 && form[0] == char(b);
        }
    }
};

const TextTable& textTable() {
    static const TextTable table;
    return table;
}

// The shortest text that reads back as the same number; JSON has no infinity or NaN.
template <typename Number> void appendNumber(QByteArray& out, Number v) {
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
    }
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    out.append(buffer.data(), result.ptr - buffer.data());
}

[[noreturn]] void refuse(const QString& text) {
    throw protocol::RequestError(protocol::OperationFailed, text);
}

QByteArray win1254(const QString& text, const QString& what) {
    const std::optional<QByteArray> encoded = cp1254::encode(text);
    if (!encoded)
        refuse(QStringLiteral("The value of %1 holds \"%2\", which the database's character set "
                              "WIN1254 cannot hold")
                   .arg(what, cp1254::firstUnencodable(text)));
    return *encoded;
}

// The bytes of a SMALLINT, INTEGER or BIGINT storage (NUMERIC and DECIMAL too); 0 for others.
int integerStorage(const firebird::ParameterType& type) {
    switch (type.sqlType) {
    case SQL_SHORT:
        return 2;
    case SQL_LONG:
        return 4;
    case SQL_INT64:
        return 8;
    default:
        return 0;
    }
}

// A number for an integer or NUMERIC parameter must be held exactly: never rounded to the
// scale, never cut to the storage. Text that is no decimal is left to the server.
void checkFit(const QString& text, const firebird::ParameterType& type, const QString& what) {
    const int bytes = integerStorage(type);
    if (!bytes)
        return;
    switch (firebird::decimalFit(text, type.scale, bytes)) {
    case firebird::DecimalFit::Exact:
    case firebird::DecimalFit::NotDecimal:
        return;
    case firebird::DecimalFit::TooManyDecimals:
        refuse(QStringLiteral("The value of %1 (%2) has more digits after the point than its "
                              "type takes (%3); it is refused, not rounded")
                   .arg(what, text.trimmed())
                   .arg(-type.scale));
    case firebird::DecimalFit::OutOfRange:
        refuse(QStringLiteral("The value of %1 (%2) is beyond what its type holds: %3 of %4 "
                              "bits%5")
                   .arg(what, text.trimmed(), typeName(type))
                   .arg(8 * bytes)
                   .arg(type.scale
                            ? QStringLiteral(" with %1 digits after the point").arg(-type.scale)
                            : QString()));
    }
}

} // namespace

void appendText(QByteArray& out, QByteArrayView win1254) {
    const TextTable& table = textTable();
    // Measured first, then written through a pointer: appending a few bytes at a time cost
    // more than the conversion.
    qsizetype length = 2;
    for (const char c : win1254)
        length += table.length[static_cast<unsigned char>(c)];
    const qsizetype used = out.size();
    out.resize(used + length);
    char* q = out.data() + used;
    *q++ = '"';
    for (const char c : win1254) {
        const auto b = static_cast<unsigned char>(c);
        if (table.plain[b]) {
            *q++ = c;
        } else {
            q = std::copy_n(table.bytes[b].data(), table.length[b], q);
        }
    }
    *q = '"';
}

namespace {

void appendValue(QByteArray& out, const firebird::Value& v, std::size_t column, BlobSource& blobs) {
    switch (v.index()) {
    case 0: // Null
        out += "null";
        break;
    case 1: { // Scaled
        const auto& n = std::get<firebird::Scaled>(v);
        if (n.scale == 0) {
            appendNumber(out, n.value);
        } else {
            out += '"';
            firebird::appendDecimal(out, n);
            out += '"';
        }
        break;
    }
    case 2:
        appendNumber(out, std::get<double>(v));
        break;
    case 9:
        appendNumber(out, std::get<float>(v));
        break;
    case 3:
        out += std::get<bool>(v) ? "true" : "false";
        break;
    case 4:
        appendText(out, std::get<firebird::Text>(v).bytes);
        break;
    case 5:
        out += '"';
        firebird::appendIsoDate(out, std::get<firebird::Date>(v));
        out += '"';
        break;
    case 6:
        out += '"';
        firebird::appendIsoTime(out, std::get<firebird::Time>(v));
        out += '"';
        break;
    case 7:
        out += '"';
        firebird::appendIsoTimestamp(out, std::get<ISC_TIMESTAMP>(v));
        out += '"';
        break;
    case 8: {
        const auto& blob = std::get<firebird::BlobId>(v);
        const QByteArray content = blobs.content(column, blob);
        if (blob.subType == isc_blob_text) {
            appendText(out, content);
        } else {
            out += '"';
            out += content.toBase64();
            out += '"';
        }
    }
    }
}

} // namespace

void appendRow(QByteArray& out, const firebird::Statement& statement, const char* row,
               BlobSource& blobs) {
    out += '[';
    const std::size_t n = statement.columns().size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ',';
        appendValue(out, statement.value(row, i), i, blobs);
    }
    out += ']';
}

void appendRow(QByteArray& out, const firebird::Statement& statement, firebird::Attachment& db,
               firebird::Transaction& transaction) {
    DatabaseBlobs blobs(db, transaction);
    appendRow(out, statement, statement.row().data(), blobs);
}

QString typeName(const firebird::ParameterType& type) {
    switch (type.sqlType) {
    case SQL_SHORT:
        return type.scale ? QStringLiteral("NUMERIC") : QStringLiteral("SMALLINT");
    case SQL_LONG:
        return type.scale ? QStringLiteral("NUMERIC") : QStringLiteral("INTEGER");
    case SQL_INT64:
        return type.scale ? QStringLiteral("NUMERIC") : QStringLiteral("BIGINT");
    case SQL_FLOAT:
        return QStringLiteral("FLOAT");
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QStringLiteral("DOUBLE PRECISION");
    case SQL_TEXT:
        return QStringLiteral("CHAR");
    case SQL_VARYING:
        return QStringLiteral("VARCHAR");
    case SQL_TYPE_DATE:
        return QStringLiteral("DATE");
    case SQL_TYPE_TIME:
        return QStringLiteral("TIME");
    case SQL_TIMESTAMP:
        return QStringLiteral("TIMESTAMP");
    case SQL_BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case SQL_BLOB:
        return QStringLiteral("BLOB");
    case SQL_NULL:
        return QStringLiteral("NULL");
    default:
        return QStringLiteral("UNKNOWN(%1)").arg(type.sqlType);
    }
}

QJsonArray fields(const std::vector<firebird::Column>& columns) {
    QJsonArray out;
    for (const firebird::Column& c : columns) {
        // Elsewhere (BLOBs, text) the server puts the character set in the scale.
        const bool scaled = c.type.sqlType == SQL_SHORT || c.type.sqlType == SQL_LONG ||
                            c.type.sqlType == SQL_INT64;
        QJsonObject field{{QStringLiteral("Name"), cp1254::decode(c.name)},
                          {QStringLiteral("Type"), typeName(c.type)},
                          {QStringLiteral("Size"), c.type.length},
                          {QStringLiteral("Scale"), scaled ? -c.type.scale : 0},
                          {QStringLiteral("Nullable"), c.type.nullable},
                          {QStringLiteral("Table"), cp1254::decode(c.relation)}};
        if (c.type.sqlType == SQL_BLOB)
            field.insert(QStringLiteral("SubType"), c.type.subType == isc_blob_text
                                                        ? QStringLiteral("TEXT")
                                                        : QStringLiteral("BINARY"));
        out.append(field);
    }
    return out;
}

namespace {

// A JSON number, by its text as sent, for a parameter of `type`.
firebird::ParameterValue bindNumber(const QJsonValue& value, const QString& text,
                                    const firebird::ParameterType& type, const QString& what) {
    // FLOAT and DOUBLE PRECISION take the nearest double, as Qt's reader has it.
    const QCborValue number = QCborValue::fromJsonValue(value);
    const double d = *protocol::numberValue(value);
    if (type.sqlType == SQL_FLOAT || type.sqlType == SQL_DOUBLE) {
        if (number.isInteger())
            return number.toInteger();
        return d;
    }
    if (const int bytes = integerStorage(type)) {
        if (firebird::decimalFit(text, 0, 8) == firebird::DecimalFit::OutOfRange)
            refuse(QStringLiteral("The value of %1 (%2) is a whole number beyond 64 bits, more "
                                  "than a %3 holds")
                       .arg(what, text, typeName(type)));
        checkFit(text, type, what);
        if (std::optional<firebird::Scaled> exact =
                firebird::scaledValue(text, type.scale, bytes)) {
            // A whole number as that integer, any other as decimal text for the server, without
            // the zeros of the scale: 12.5, not 12.5000.
            while (exact->scale < 0 && exact->value % 10 == 0) {
                exact->value /= 10;
                ++exact->scale;
            }
            if (exact->scale == 0)
                return exact->value;
            QByteArray decimal;
            firebird::appendDecimal(decimal, *exact);
            return decimal;
        }
    }
    // Other types take a whole number of 64 bits as that integer, any other as decimal text for
    // the server to convert: up to 15 significant digits, what a double carries, as Qt's reading
    // writes it back.
    if (const std::optional<firebird::Scaled> whole = firebird::scaledValue(text, 0, 8))
        return whole->value;
    if (protocol::significantDigits(text.toLatin1()) > 15 || (d != 0 && !std::isnormal(d)))
        refuse(QStringLiteral("The value of %1 (%2) has more digits than a number for a %3 keeps "
                              "exactly; send it as a string")
                   .arg(what, text, typeName(type)));
    return text.toLatin1();
}

} // namespace

firebird::ParameterValue bind(const QJsonValue& value, const firebird::ParameterType& type,
                              const QString& what) {
    // Qt's reader keeps a number as a 64-bit integer or a double: 123456789012345678.0 would be
    // ...680 and 5.0000000000000000001 would be 5. Such a number comes with its text as sent.
    if (const std::optional<QString> text = protocol::numberText(value))
        return bindNumber(value, *text, type, what);
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return firebird::Null{};
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String: {
        const QString text = value.toString();
        checkFit(text, type, what);
        switch (type.sqlType) {
        case SQL_TYPE_DATE:
            if (const auto date = firebird::parseIsoDate(text))
                return *date;
            break;
        case SQL_TYPE_TIME:
            if (const auto time = firebird::parseIsoTime(text))
                return *time;
            break;
        case SQL_TIMESTAMP:
            if (const auto stamp = firebird::parseIsoTimestamp(text))
                return *stamp;
            break;
        case SQL_BLOB:
            if (type.subType != isc_blob_text) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    refuse(QStringLiteral("The value of %1 is no base64 text, which a binary "
                                          "BLOB takes")
                               .arg(what));
                return firebird::BlobData{*decoded};
            }
            break;
        default:
            break;
        }
        // Other text goes as text: the server converts it to the type (and says so when it
        // cannot).
        return win1254(text, what);
    }
    default:
        refuse(QStringLiteral("The value of %1 is an array or an object; a field or parameter "
                              "takes null, true/false, a number or text")
                   .arg(what));
    }
}

} // namespace jsonvalues
