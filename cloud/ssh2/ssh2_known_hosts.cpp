#include "cloud/ssh2/ssh2_known_hosts.h"

#include "cloud/ssh2/ssh2_exception.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>

namespace ssh2 {
namespace {

constexpr auto kPrefix = QLatin1String("SHA256:");

bool nameMatches(const QString& pattern, const QString& name) {
    if (!pattern.startsWith(QLatin1String("|1|")))
        return pattern == name;
    const QStringList parts = pattern.split(QLatin1Char('|'));
    if (parts.size() != 4)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts[3].toLatin1());
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

bool hostMatches(const QString& patterns, const QString& name) {
    const QStringList list = patterns.split(QLatin1Char(','));
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& p) { return nameMatches(p, name); });
}

// The key type is the first string of the blob (uint32 length, then the name).
QByteArray keyType(const QByteArray& blob) {
    if (blob.size() < 4)
        return {};
    const quint32 length = qFromBigEndian<quint32>(blob.constData());
    if (length > quint32(blob.size() - 4))
        return {};
    return blob.mid(4, qsizetype(length));
}

// The fields of a line between runs of ASCII blanks (a regular expression here costs more than
// the rest of the reading).
std::vector<QStringView> blankSeparated(QStringView line) {
    const auto blank = [](QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    std::vector<QStringView> fields;
    for (qsizetype at = 0; at < line.size();) {
        while (at < line.size() && blank(line[at]))
            ++at;
        const qsizetype start = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        if (at > start)
            fields.push_back(line.sliced(start, at - start));
    }
    return fields;
}

} // namespace

QString fingerprintSha256(const QByteArray& keyBlob) {
    const QByteArray digest = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256);
    return kPrefix + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

bool isSha256Fingerprint(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    return form.match(text).hasMatch();
}

QString knownHostName(const QString& host, quint16 port) {
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

std::vector<QByteArray> keysIn(QIODevice& file, const QString& host, quint16 port) {
    std::vector<QByteArray> keys;
    const QString name = knownHostName(host, port);
    // Read whole: a known_hosts file is small, and readLine costs an allocation per line.
    const QByteArray text = file.readAll();
    for (qsizetype at = 0, end = 0; at < text.size(); at = end + 1) {
        end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QString line = QString::fromUtf8(QByteArrayView(text).sliced(at, end - at)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('@')))
            continue;
        const std::vector<QStringView> fields = blankSeparated(line);
        if (fields.size() < 3 || !hostMatches(fields[0].toString(), name))
            continue;
        keys.push_back(QByteArray::fromBase64(fields[2].toLatin1()));
    }
    return keys;
}

QByteArray hostLine(const QString& host, quint16 port, const QByteArray& keyBlob,
                    bool afterOpenLine) {
    return (afterOpenLine ? "\n" : "") + knownHostName(host, port).toUtf8() + ' ' +
           keyType(keyBlob) + ' ' + keyBlob.toBase64() + '\n';
}

std::vector<QByteArray> KnownHosts::keysFor(const QString& host, quint16 port) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return keysIn(file, host, port);
}

void KnownHosts::add(const QString& host, quint16 port, const QByteArray& keyBlob) const {
    QFile file(m_path);
    const bool needsNewline = [&] {
        QFile existing(m_path);
        if (!existing.open(QIODevice::ReadOnly) || existing.size() == 0)
            return false;
        existing.seek(existing.size() - 1);
        return existing.read(1) != "\n";
    }();
    const QByteArray line = hostLine(host, port, keyBlob, needsNewline);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
        !file.flush())
        throw ESSH2Exception(QStringLiteral("Could not record the host key in %1: %2")
                                 .arg(m_path, file.errorString()));
}

} // namespace ssh2
