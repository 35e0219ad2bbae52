#include "mobile_server/core/providers/sql_text.h"

#include "common/cp1254.h"
#include "mobile_server/core/protocol/json_rpc.h"

namespace sqltext {

namespace {

bool nameStart(QChar c) {
    return c.isLetter() || c == u'_';
}

bool namePart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

} // namespace

Translated translate(const QString& sql) {
    // The server reads statement text up to its first NUL and would run only what comes before.
    if (const qsizetype nul = sql.indexOf(QChar(0)); nul >= 0)
        throw protocol::RequestError(
            protocol::OperationFailed,
            QStringLiteral("The SQL text holds the character U+0000 (at character %1), where the "
                           "database server would end the statement; it is refused")
                .arg(nul + 1));
    Translated out;
    QString text;
    text.reserve(sql.size());
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql[i];
        // Literals, quoted names and comments are copied as they are.
        if (c == u'\'' || c == u'"') {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            text += QStringView(sql).sliced(i, stop - i);
            i = stop;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            text += QStringView(sql).sliced(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            text += QStringView(sql).sliced(i, stop - i);
            i = stop;
        } else if (c == u':' && i + 1 < n && nameStart(sql[i + 1])) {
            qsizetype end = i + 2;
            while (end < n && namePart(sql[end]))
                ++end;
            out.names << sql.mid(i + 1, end - i - 1);
            text += u'?';
            i = end;
        } else {
            if (c == u'?')
                out.names << QString();
            text += c;
            ++i;
        }
    }
    const std::optional<QByteArray> encoded = cp1254::encode(text);
    if (!encoded)
        throw protocol::RequestError(
            protocol::OperationFailed,
            QStringLiteral("The SQL text holds \"%1\", which the database's character set "
                           "WIN1254 cannot hold")
                .arg(cp1254::firstUnencodable(text)));
    if (encoded->size() > kMaxBytes)
        throw protocol::RequestError(
            protocol::OperationFailed,
            QStringLiteral("The SQL text is %1 bytes long in WIN1254; the database server takes "
                           "statement text of at most %2 bytes (64 KB), so it is refused")
                .arg(encoded->size())
                .arg(kMaxBytes));
    out.sql = *encoded;
    return out;
}

QByteArray quoted(QByteArrayView name) {
    QByteArray out = "\"";
    for (const char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace sqltext
