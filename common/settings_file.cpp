#include "common/settings_file.h"

#include "common/cp1254.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <optional>
#include <vector>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

enum class Encoding { Utf8, Utf8WithBom, Cp1254 };

struct Line {
    QString text;
    QString ending; // "\r\n", "\n", "\r" or "" for the last line
};

struct Document {
    Encoding encoding = Encoding::Utf8;
    std::vector<Line> lines;
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString trimBlanks(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b).toString();
}

Document parse(const QByteArray& raw) {
    Document doc;
    QByteArrayView bytes(raw);
    QString text;
    if (bytes.startsWith(kUtf8Bom)) {
        doc.encoding = Encoding::Utf8WithBom;
        bytes = bytes.sliced(3);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = utf8(bytes);
    if (utf8.hasError()) {
        // Not UTF-8: a file saved on Windows in the Turkish ANSI code page.
        doc.encoding = Encoding::Cp1254;
        text = cp1254::decode(bytes);
    }
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype i = start;
        while (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
            ++i;
        Line line{text.mid(start, i - start), {}};
        if (i < text.size()) {
            const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
            line.ending = crlf ? QStringLiteral("\r\n") : QString(text[i]);
            i += crlf ? 2 : 1;
        }
        doc.lines.push_back(std::move(line));
        start = i;
    }
    return doc;
}

std::optional<QString> sectionName(const QString& line) {
    const QString t = trimBlanks(line);
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    return trimBlanks(QStringView(t).mid(1, close < 0 ? -1 : close - 1));
}

struct KeyLine {
    QString key;
    QString rawValue;
};

std::optional<KeyLine> keyLine(const QString& line) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return KeyLine{trimBlanks(QStringView(line).left(eq)), line.mid(eq + 1)};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index range [begin, end) of the body of the first section with this name.
struct SectionRange {
    size_t header;
    size_t end;
};

std::optional<SectionRange> findSection(const Document& doc, const QString& section) {
    const QString wanted = trimBlanks(section);
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const auto name = sectionName(doc.lines[i].text);
        if (!name || !sameName(*name, wanted))
            continue;
        size_t end = i + 1;
        while (end < doc.lines.size() && !sectionName(doc.lines[end].text))
            ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> findKey(const Document& doc, const SectionRange& range, const QString& key) {
    const QString wanted = trimBlanks(key);
    for (size_t i = range.header + 1; i < range.end; ++i) {
        const auto kl = keyLine(doc.lines[i].text);
        if (kl && sameName(kl->key, wanted))
            return i;
    }
    return std::nullopt;
}

QString lineEndingOf(const Document& doc) {
    for (const Line& l : doc.lines)
        if (!l.ending.isEmpty())
            return l.ending;
    return QStringLiteral("\r\n");
}

QByteArray serialise(const Document& doc) {
    QString text;
    for (const Line& l : doc.lines)
        text += l.text + l.ending;
    if (doc.encoding == Encoding::Cp1254) {
        // Keep the file in its code page unless the new text cannot be written in it.
        if (auto bytes = cp1254::encode(text))
            return *bytes;
    }
    QByteArray out = doc.encoding == Encoding::Utf8WithBom ? QByteArray(kUtf8Bom) : QByteArray();
    return out + text.toUtf8();
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::pathIn(const QString& directory) {
    return directory + QDir::separator() + QStringLiteral("qdayarlar.ini");
}

bool SettingsFile::exists() const {
    return QFileInfo(m_path).isFile();
}

QString SettingsFile::readString(const QString& section, const QString& key) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Document doc = parse(file.readAll());
    const auto range = findSection(doc, section);
    if (!range)
        return {};
    const auto index = findKey(doc, *range, key);
    if (!index)
        return {};
    QString value = trimBlanks(keyLine(doc.lines[*index].text)->rawValue);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(kMaxValueLength);
}

void SettingsFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QFileInfo info(m_path);
    const auto refused = [&] {
        return SettingsWriteError(QStringLiteral("Unable to write to %1")
                                      .arg(QDir::toNativeSeparators(info.absoluteFilePath()))
                                      .toStdString());
    };

    Document doc;
    if (info.exists()) {
        QFile file(m_path);
        // A file without its owner's write bit counts as read-only, even for root.
        if (!info.isWritable() || !info.permission(QFileDevice::WriteOwner) ||
            !file.open(QIODevice::ReadOnly))
            throw refused();
        doc = parse(file.readAll());
    }

    const QString nl = lineEndingOf(doc);
    const QString newLine = trimBlanks(key) + u'=' + value;
    if (const auto range = findSection(doc, section)) {
        if (const auto index = findKey(doc, *range, key)) {
            const auto kl = keyLine(doc.lines[*index].text);
            doc.lines[*index].text = kl->key + u'=' + value;
        } else {
            // After the section's last non-blank line, so a blank separator line stays last.
            size_t at = range->end;
            while (at > range->header + 1 && trimBlanks(doc.lines[at - 1].text).isEmpty())
                --at;
            if (doc.lines[at - 1].ending.isEmpty())
                doc.lines[at - 1].ending = nl;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                             Line{newLine, nl});
        }
    } else {
        if (!doc.lines.empty() && doc.lines.back().ending.isEmpty())
            doc.lines.back().ending = nl;
        doc.lines.push_back(Line{u'[' + trimBlanks(section) + u']', nl});
        doc.lines.push_back(Line{newLine, nl});
    }

    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        throw refused();
    const QByteArray bytes = serialise(doc);
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw refused();
}
