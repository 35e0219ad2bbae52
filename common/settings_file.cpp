#include "common/settings_file.h"

#include "common/store_layout.h"

#include "common/cp1254.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <initializer_list>
#include <optional>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kUtf16BeBom[] = "\xFE\xFF";

// Read and written in slices of this size, so the file's text is the only copy held whole.
constexpr qint64 kSliceBytes = 1 << 20;
constexpr qsizetype kSliceChars = 1 << 16;

enum class Encoding { Utf8, Utf8WithBom, Utf16Le, Utf16Be, Cp1254 };

// The whole file as one text; lines are found in it as positions, never copied out.
struct Document {
    Encoding encoding = Encoding::Utf8;
    QString text;
};

QByteArrayView bomOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8WithBom:
        return kUtf8Bom;
    case Encoding::Utf16Le:
        return kUtf16LeBom;
    case Encoding::Utf16Be:
        return kUtf16BeBom;
    case Encoding::Utf8:
    case Encoding::Cp1254:
        break;
    }
    return {};
}

// The blanks, and the control characters DOS tools leave (Ctrl-Z at the end of a file, form
// feeds, vertical tabs), which Windows trims together with them.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\x1a' || c == u'\f' || c == u'\v' || c == u'\r';
}

QStringView trimmed(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

// The text after the first `from` bytes, decoded slice by slice. A file without BOM is taken as
// UTF-8 only when all of it is: nullopt otherwise.
std::optional<QString> decode(QIODevice& file, qint64 from, Encoding encoding) {
    file.seek(from);
    const qint64 bytes = file.size() - from;
    const bool wide = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
    QString text;
    text.reserve(static_cast<qsizetype>(wide ? bytes / 2 + 1 : bytes));
    // UTF-8 is decoded without state so that its errors show; its slices end after a line break,
    // where no character can be split. The BOM was skipped above: one more at the start is text.
    QStringDecoder decoder(
        encoding == Encoding::Utf16Le   ? QStringDecoder::Utf16LE
        : encoding == Encoding::Utf16Be ? QStringDecoder::Utf16BE
                                        : QStringDecoder::Utf8,
        QStringDecoder::Flag::ConvertInitialBom |
            (wide ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless));
    QByteArray pending;
    for (;;) {
        const QByteArray slice = file.read(std::min(kSliceBytes, file.size() - file.pos()));
        const bool last = slice.isEmpty() || file.atEnd();
        pending += slice;
        qsizetype cut = pending.size();
        if (!wide && !last) {
            while (cut > 0 && pending[cut - 1] != '\n' && pending[cut - 1] != '\r')
                --cut;
        }
        const QByteArrayView part = QByteArrayView(pending).first(cut);
        text += encoding == Encoding::Cp1254 ? cp1254::decode(part) : QString(decoder(part));
        if (encoding == Encoding::Utf8 && decoder.hasError())
            return std::nullopt;
        pending.remove(0, cut);
        if (last)
            return text;
    }
}

Document load(QIODevice& file) {
    Document doc;
    const QByteArray head = file.peek(3);
    for (Encoding e : {Encoding::Utf8WithBom, Encoding::Utf16Le, Encoding::Utf16Be}) {
        if (head.startsWith(bomOf(e))) {
            doc.encoding = e;
            doc.text = *decode(file, bomOf(e).size(), e);
            return doc;
        }
    }
    if (auto text = decode(file, 0, Encoding::Utf8)) {
        doc.text = std::move(*text);
    } else {
        // Not UTF-8: a file saved on Windows in the Turkish ANSI code page.
        doc.encoding = Encoding::Cp1254;
        doc.text = *decode(file, 0, Encoding::Cp1254);
    }
    return doc;
}

// One line: its text is [begin, end); the next line starts at next (after the line break).
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;

    QStringView in(QStringView text) const { return text.sliced(begin, end - begin); }
};

Line lineAt(QStringView text, qsizetype begin) {
    qsizetype i = begin;
    while (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
        ++i;
    qsizetype next = i;
    if (next < text.size())
        next += text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n' ? 2 : 1;
    return Line{begin, i, next};
}

// A line that starts with '[' but has no ']' is no header: Windows keeps it in the section
// before.
std::optional<QStringView> sectionName(QStringView line) {
    const QStringView t = trimmed(line);
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimmed(t.sliced(1, close - 1));
}

// The key of a "key=value" line, trimmed.
std::optional<QStringView> keyOf(QStringView line) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return trimmed(line.first(eq));
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key is in the first section of its name (the first of its lines, as Windows reads it).
struct Place {
    std::optional<Line> key;
    // The section's last non-blank line (its header when it has none); nullopt: no such section.
    std::optional<Line> lastFilled;
};

Place find(QStringView text, QStringView section, QStringView key) {
    const QStringView wantedSection = trimmed(section);
    const QStringView wantedKey = trimmed(key);
    Place place;
    for (qsizetype at = 0; at < text.size();) {
        const Line line = lineAt(text, at);
        at = line.next;
        const QStringView content = line.in(text);
        if (const auto name = sectionName(content)) {
            if (place.lastFilled)
                break;
            if (sameName(*name, wantedSection))
                place.lastFilled = line;
            continue;
        }
        if (!place.lastFilled || trimmed(content).isEmpty())
            continue;
        place.lastFilled = line;
        const auto k = keyOf(content);
        if (k && sameName(*k, wantedKey)) {
            place.key = line;
            break;
        }
    }
    return place;
}

QString lineBreakOf(QStringView text) {
    const Line first = lineAt(text, 0);
    return first.next > first.end ? text.sliced(first.end, first.next - first.end).toString()
                                  : QStringLiteral("\r\n");
}

// Writes the pieces in the encoding, a slice at a time; false when the device refuses.
bool writeText(QIODevice& out, Encoding encoding, std::initializer_list<QStringView> pieces) {
    const QByteArrayView bom = bomOf(encoding);
    if (out.write(bom.data(), bom.size()) != bom.size())
        return false;
    // Stateful, so a surrogate pair split between two slices stays whole.
    QStringEncoder encoder(encoding == Encoding::Utf16Le   ? QStringEncoder::Utf16LE
                           : encoding == Encoding::Utf16Be ? QStringEncoder::Utf16BE
                                                           : QStringEncoder::Utf8);
    for (QStringView piece : pieces) {
        for (qsizetype at = 0; at < piece.size(); at += kSliceChars) {
            const QStringView slice = piece.sliced(at, std::min(kSliceChars, piece.size() - at));
            // The code page holds every character: the caller turns the file UTF-8 otherwise.
            const QByteArray bytes =
                encoding == Encoding::Cp1254 ? cp1254::encode(slice).value() : encoder(slice);
            if (out.write(bytes) != bytes.size())
                return false;
        }
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

QString SettingsFile::pathIn(const QString& directory) {
    return StoreLayout(directory).settingsFile();
}

bool SettingsFile::exists() const {
    return QFileInfo(m_path).isFile();
}

QString SettingsFile::readString(const QString& section, const QString& key) const {
    return SettingsSnapshot(*this).readString(section, key);
}

SettingsSnapshot::SettingsSnapshot(const SettingsFile& file) : m_path(file.path()) {
    QFile f(m_path);
    if (f.open(QIODevice::ReadOnly))
        m_text = load(f).text;
}

SettingsSnapshot::SettingsSnapshot(QIODevice& contents) : m_text(load(contents).text) {}

QString SettingsSnapshot::readString(const QString& section, const QString& key) const {
    const Place place = find(m_text, section, key);
    if (!place.key)
        return {};
    const QStringView line = place.key->in(m_text);
    QStringView value = trimmed(line.sliced(line.indexOf(u'=') + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.first(std::min<qsizetype>(value.size(), SettingsFile::kMaxValueLength)).toString();
}

void SettingsFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QFileInfo info(m_path);
    const auto refused = [&] {
        return SettingsWriteError(QStringLiteral("Unable to write to %1")
                                      .arg(QDir::toNativeSeparators(info.absoluteFilePath()))
                                      .toStdString());
    };

    std::optional<QFile> current;
    if (info.exists()) {
        current.emplace(m_path);
        // A file without its owner's write bit counts as read-only, even for root.
        if (!info.isWritable() || !info.permission(QFileDevice::WriteOwner) ||
            !current->open(QIODevice::ReadOnly))
            throw refused();
    }
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) ||
        !edit(current ? &*current : nullptr, out, section, key, value) || !out.commit())
        throw refused();
}

bool SettingsFile::edit(QIODevice* current, QIODevice& out, const QString& section,
                        const QString& key, const QString& value) {
    Document doc;
    if (current)
        doc = load(*current);
    // The edit: text [from, to) gives way to `insert`.
    const QStringView text = doc.text;
    const QString nl = lineBreakOf(text);
    const QString newLine = trimmed(key).toString() + u'=' + value;
    const Place place = find(text, section, key);
    qsizetype from = text.size();
    qsizetype to = text.size();
    QString insert;
    if (place.key) {
        from = place.key->begin;
        to = place.key->end;
        insert = keyOf(place.key->in(text))->toString() + u'=' + value;
    } else if (place.lastFilled) {
        // After the section's last non-blank line, so blank lines (or a DOS end-of-file mark)
        // stay last.
        from = to = place.lastFilled->next;
        insert = (place.lastFilled->next == place.lastFilled->end ? nl : QString()) + newLine + nl;
    } else {
        const bool open = !text.isEmpty() && !text.endsWith(u'\n') && !text.endsWith(u'\r');
        insert =
            (open ? nl : QString()) + u'[' + trimmed(section).toString() + u']' + nl + newLine + nl;
    }
    if (doc.encoding == Encoding::Cp1254 && !cp1254::encode(insert))
        doc.encoding = Encoding::Utf8; // rather than lose a character the code page lacks

    return writeText(out, doc.encoding, {text.first(from), insert, text.sliced(to)});
}
