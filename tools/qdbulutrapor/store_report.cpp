/*
 * Gives the store model its behaviour and renders the finished report. readFolder turns a shared
 * folder's listing into stores with slot files. judge sets each store's verdict and problem lines
 * from its newest copy's age, the size change, header findings, data faults, leftovers and other
 * servers, and sortedWorstFirst orders the stores. table, json and prometheus each render the same
 * Report from the fields judge filled, so judge must run first. Text that came from a server
 * passes through printableText or escaping before it reaches a terminal or a file.
 */
#include "tools/qdbulutrapor/store_report.h"

#include "cloud/slot_names.h"
#include "common/printable_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace cloudreport {

namespace {

QString bytes(quint64 count) {
    // Groups the digits with Turkish separators, e.g. 1234567 becomes 1.234.567.
    return QLocale(QLocale::Turkish).toString(count);
}

QString ageText(qint64 seconds) {
    // For 93784 seconds, days is 1 and hours 2, so the day form is used. Under a day, minutes
    // replace days: 7260 gives 2 hours 1 minute.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (days > 0)
        return QStringLiteral("%1 g %2 sa").arg(days).arg(hours);
    return QStringLiteral("%1 sa %2 dk").arg(hours).arg(minutes);
}

QString slotText(const std::optional<SlotFile>& slot) {
    if (!slot)
        return QStringLiteral("-");
    const QString text = QStringLiteral("%1 %2").arg(
        slot->modified.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
        bytes(slot->size));
    // The file's own suffix marks the encrypted copy.
    return slot->encrypted() ? text + QStringLiteral(" .age") : text;
}

// Turkish puts the sign of percent first: "%+12", "%-60".
QString percentText(double change) {
    // 12.4 gives "%+12" and -60 gives "%-60". A change in [0, 0.5) gets no sign, so 0.3 shows as
    // "%0".
    return QStringLiteral("%") + (change >= 0.5 ? QStringLiteral("+") : QString()) +
           QString::number(change, 'f', 0);
}

void raise(Store& store, Verdict verdict, const QString& problem) {
    // Verdicts only rise, relying on the order Ok < Warning < Critical: a later warning never
    // lowers a critical store.
    store.verdict = std::max(store.verdict, verdict);
    store.problems << problem;
}

// The header check's word for the copy and, when it found damage, its detail.
struct HeaderState {
    QString shape;
    QString detail;
    bool damaged = false;
};

std::optional<HeaderState> headerState(const SlotFile& slot) {
    // Each kind of copy has its own finding field, chosen by encrypted(). An absent finding means
    // the header check never ran.
    if (slot.encrypted()) {
        if (!slot.sealedFinding)
            return std::nullopt;
        const auto shape = slot.sealedFinding->shape;
        return HeaderState{encryptedinspect::shapeText(shape), slot.sealedFinding->detail,
                           shape != encryptedinspect::Shape::Sound};
    }
    if (!slot.finding)
        return std::nullopt;
    const auto shape = slot.finding->shape;
    return HeaderState{archiveinspect::shapeText(shape), slot.finding->detail,
                       shape != archiveinspect::Shape::Sound};
}

QString archiveState(const SlotFile& slot) {
    // A data fault outranks the header word, because the data check runs only on sound headers.
    if (!slot.dataFault.isEmpty())
        return QStringLiteral("veri hatalı");
    const std::optional<HeaderState> state = headerState(slot);
    return state ? state->shape : QStringLiteral("denetlenmedi");
}

// Label values escape backslash, double quote and line feed; ids are digits, but the rule holds.
QByteArray labelValue(const QString& text) {
    QByteArray out;
    // Works on UTF-8 bytes, so multi-byte sequences pass unchanged: none of their bytes equals the
    // ASCII characters escaped here.
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

QString unicodeEscape(QChar c) {
    return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
}

// Qt's writer escapes only the C0 controls: DEL, C1 controls and direction overrides would reach
// a terminal that shows the file. Written as \u escapes, the values read back the same.
QByteArray escapedUnprintable(const QByteArray& json) {
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid surrogate pair is judged as one code point and kept or escaped as a pair, so a
        // printable emoji survives while an unprintable supplementary character becomes two
        // escapes.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(i + 1);
            if (QChar::isPrint(QChar::surrogateToUcs4(c, low)))
                out.append(c).append(low);
            else
                out += unicodeEscape(c) + unicodeEscape(low);
            ++i;
            continue;
        }
        // Line feeds are kept because the indented JSON's layout needs them, and a lone surrogate
        // is not printable, so it is escaped.
        if (c == u'\n' || c.isPrint())
            out += c;
        else
            out += unicodeEscape(c);
    }
    return out.toUtf8();
}

} // namespace

bool SlotFile::headersSound() const {
    const std::optional<HeaderState> state = headerState(*this);
    // An unchecked copy is not sound: this holds only when a check ran and found no damage.
    return state && !state->damaged;
}

QString SlotFile::fileName(const QString& storeId) const {
    return slotnames::fileName(storeId, slot, form);
}

const SlotFile* Store::newest() const {
    const SlotFile* best = nullptr;
    // Ties keep the earlier slot. An invalid time compares as earlier than any valid one, so an
    // undated slot wins only when no slot is dated.
    for (const auto& slot : slots)
        if (slot && (!best || slot->modified > best->modified))
            best = &*slot;
    return best;
}

const SlotFile* Store::other() const {
    // Returns the first filled slot that is not the newest, or null when only one slot is filled.
    const SlotFile* first = newest();
    for (const auto& slot : slots)
        if (slot && &*slot != first)
            return &*slot;
    return nullptr;
}

Folder readFolder(const std::vector<RemoteEntry>& listing) {
    Folder folder;
    for (const RemoteEntry& item : listing) {
        if (printableText(item.name) != item.name) {
            folder.problems
                << QStringLiteral("adında basılamaz karakter olan dosya %1").arg(item.name);
            continue;
        }
        const auto match = slotnames::match(item.name);
        // Directories and names that are not slot files are ignored without a problem.
        if (item.isDirectory || !match)
            continue;
        Store& store = folder.stores[match->storeId];
        store.id = match->storeId;
        if (match->leftover) {
            store.leftovers << item.name;
            continue;
        }
        SlotFile file{match->slot, item.size, item.modified, std::nullopt, {}, match->form, {}};
        // match->slot is 1-based, so slot 1 is stored at index 0.
        std::optional<SlotFile>& slot = store.slots[match->slot - 1];
        if (slot && slot->form != file.form) {
            // Both forms of one slot: the upload wrote the newer; the other only misleads.
            const bool keep = slot->modified > file.modified ||
                              (slot->modified == file.modified && slot->encrypted());
            // The losing form of the slot is listed as a leftover, so judge warns about it. On
            // equal times the encrypted form is kept.
            store.leftovers << (keep ? item.name : slot->fileName(store.id));
            if (keep)
                continue;
        }
        slot = std::move(file);
    }
    for (auto& [id, store] : folder.stores)
        store.leftovers.sort();
    folder.problems.sort();
    return folder;
}

// Found stores that are not listed are dropped. A listed id with no files becomes an empty store,
// and every kept store is marked as listed.
std::map<QString, Store> onlyListed(std::map<QString, Store> found, const QStringList& listed) {
    std::map<QString, Store> kept;
    for (const QString& id : listed) {
        auto it = found.find(id);
        Store store = it != found.end() ? std::move(it->second) : Store{};
        store.id = id;
        store.listed = true;
        kept[id] = std::move(store);
    }
    return kept;
}

void judge(Store& store, const Limits& limits, const QDateTime& now) {
    // Everything judge derives is reset first, so judging a store again gives the same result.
    store.verdict = Verdict::Ok;
    store.problems.clear();
    store.ageSeconds.reset();
    store.sizeChangePercent.reset();
    const SlotFile* newest = store.newest();
    // A folder that could not be read explains why there is no copy, ahead of the generic
    // missing-backup message.
    if (!newest && !store.folderFault.isEmpty()) {
        raise(store, Verdict::Critical,
              QStringLiteral("klasörü okunamadı: %1").arg(store.folderFault));
    } else if (!newest) {
        raise(store, Verdict::Critical,
              store.listed && store.leftovers.isEmpty()
                  ? QStringLiteral("listede var, sunucuda dosyası yok")
                  : QStringLiteral("yedek yok"));
    } else {
        // A slot without a time sorts before any dated one, so only undated slots leave the age
        // unknown: never taken for a fresh copy.
        if (newest->modified.isValid()) {
            // A modification time in the future counts as age 0.
            const qint64 age = std::max<qint64>(0, newest->modified.secsTo(now));
            store.ageSeconds = age;
            // The limits are exclusive: an age exactly at criticalAgeSeconds is only a warning,
            // and only if it is above warningAgeSeconds.
            if (age > limits.criticalAgeSeconds)
                raise(store, Verdict::Critical,
                      QStringLiteral("en yeni yedek %1 önce").arg(ageText(age)));
            else if (age > limits.warningAgeSeconds)
                raise(store, Verdict::Warning,
                      QStringLiteral("en yeni yedek %1 önce").arg(ageText(age)));
        }
        if (const SlotFile* other = store.other(); other && other->size > 0) {
            // The change is relative to the other slot: newest 80 bytes against other 100 gives
            // -20, a drop of 20 percent, warned about only when above maxDropPercent. An other
            // slot of size 0 is skipped, so there is no division by zero.
            const double change =
                (double(newest->size) - double(other->size)) * 100.0 / double(other->size);
            store.sizeChangePercent = change;
            if (-change > limits.maxDropPercent)
                raise(store, Verdict::Warning,
                      QStringLiteral("boyut %") + QString::number(-change, 'f', 0) +
                          QStringLiteral(" düştü"));
        }
    }
    for (const auto& slot : store.slots) {
        if (!slot)
            continue;
        const QString where =
            slot->encrypted() ? QStringLiteral("%1. yuva (şifreli)") : QStringLiteral("%1. yuva");
        if (!slot->modified.isValid())
            raise(store, Verdict::Warning,
                  QStringLiteral("%1 zamanı bilinmiyor: sunucu bildirmedi")
                      .arg(where.arg(slot->slot)));
        // A damaged header is reported in place of any data fault on the same slot.
        if (const auto state = headerState(*slot); state && state->damaged)
            raise(store, Verdict::Critical,
                  QStringLiteral("%1 %2: %3")
                      .arg(where.arg(slot->slot), state->shape, state->detail));
        else if (!slot->dataFault.isEmpty())
            raise(store, Verdict::Critical,
                  QStringLiteral("%1 veri hatalı: %2").arg(where.arg(slot->slot), slot->dataFault));
    }
    for (const QString& leftover : store.leftovers) {
        const auto found = slotnames::match(leftover);
        // A leftover that parses as a slot file is the losing form kept by readFolder. Any other
        // leftover is reported as an unfinished file.
        if (found && !found->leftover)
            raise(store, Verdict::Warning,
                  QStringLiteral("%1. yuvanın hem düz hem şifreli kopyası var, fazlası %2")
                      .arg(found->slot)
                      .arg(leftover));
        else
            raise(store, Verdict::Warning, QStringLiteral("yarım kalmış dosya %1").arg(leftover));
    }
    // Two servers holding a store is a move left half done, or two stores under one id.
    for (const QString& server : store.otherServers)
        raise(store, Verdict::Warning,
              QStringLiteral("%1 sunucusunda da dosyaları var, sayılmadı").arg(server));
}

std::vector<Store> sortedWorstFirst(std::map<QString, Store> stores) {
    std::vector<Store> sorted;
    sorted.reserve(stores.size());
    for (auto& [id, store] : stores)
        sorted.push_back(std::move(store));
    // Order is by verdict, then age with the oldest first, then numeric id, so "9" comes before
    // "10".
    std::stable_sort(sorted.begin(), sorted.end(), [](const Store& a, const Store& b) {
        if (a.verdict != b.verdict)
            return a.verdict > b.verdict;
        // No copy at all counts as the oldest.
        const qint64 ageA = a.ageSeconds.value_or(std::numeric_limits<qint64>::max());
        const qint64 ageB = b.ageSeconds.value_or(std::numeric_limits<qint64>::max());
        if (ageA != ageB)
            return ageA > ageB;
        return a.id.toULongLong() < b.id.toULongLong();
    });
    return sorted;
}

Verdict worst(const Report& report) {
    // Folder problems alone raise the overall verdict to at least Warning.
    Verdict result = report.folderProblems.isEmpty() ? Verdict::Ok : Verdict::Warning;
    for (const Store& store : report.stores)
        result = std::max(result, store.verdict);
    return result;
}

QString verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("TAMAM");
    case Verdict::Warning:
        return QStringLiteral("UYARI");
    case Verdict::Critical:
        return QStringLiteral("KRİTİK");
    }
    // Reached only for a value outside the enumerators, and gives an empty cell.
    return {};
}

QString table(const Report& report) {
    // With several servers a column names each store's; the folder's line names them in its
    // problems.
    const bool named = report.servers.size() > 1;
    // With several servers, the server column is inserted second, right after the store id.
    const auto withServer = [named](QStringList cells, const QString& server) {
        if (named)
            cells.insert(1, server);
        return cells;
    };
    std::vector<QStringList> rows;
    rows.push_back(
        withServer({QStringLiteral("MAĞAZA"), QStringLiteral("DURUM"), QStringLiteral("YAŞ"),
                    QStringLiteral("YUVA 1"), QStringLiteral("YUVA 2"), QStringLiteral("DEĞİŞİM"),
                    QStringLiteral("SORUNLAR")},
                   QStringLiteral("SUNUCU")));
    for (const Store& store : report.stores)
        rows.push_back(withServer(
            {store.id, verdictText(store.verdict),
             store.ageSeconds ? ageText(*store.ageSeconds) : QStringLiteral("-"),
             slotText(store.slots[0]), slotText(store.slots[1]),
             store.sizeChangePercent ? percentText(*store.sizeChangePercent) : QStringLiteral("-"),
             store.problems.join(QStringLiteral("; "))},
            store.server ? report.servers.value(*store.server) : QStringLiteral("-")));
    if (!report.folderProblems.isEmpty()) {
        // The folder's warning sorts after the critical stores.
        const auto critical =
            std::count_if(report.stores.begin(), report.stores.end(),
                          [](const Store& store) { return store.verdict == Verdict::Critical; });
        const QString none = QStringLiteral("-");
        // The folder row goes after the header row and all critical stores, which sortedWorstFirst
        // placed first: with 3 critical stores it lands at row index 4.
        rows.insert(rows.begin() + 1 + critical,
                    withServer({QStringLiteral("klasör"), verdictText(Verdict::Warning), none, none,
                                none, none, report.folderProblems.join(QStringLiteral("; "))},
                               none));
    }
    // Names, the server's texts and archive details are chosen by others: a terminal shows them.
    for (QStringList& row : rows)
        for (QString& cell : row)
            cell = printableText(cell);
    // Column widths are measured after cleaning, so escaped text is what gets padded.
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            // The last column is not padded, so lines carry no trailing blanks.
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c]) + QStringLiteral("  ")
                                       : row[c];
        }
        // trimmed also drops the padding left before an empty last cell.
        out += line.trimmed() + u'\n';
    }
    return out;
}

QByteArray json(const Report& report, const Limits& limits, const QDateTime& now) {
    // Indexed by int(verdict), so the names must stay in the enum's order.
    static const char* const verdictNames[] = {"ok", "warning", "critical"};
    QJsonArray list;
    for (const Store& store : report.stores) {
        QJsonArray slots;
        for (const auto& slot : store.slots) {
            if (!slot)
                continue;
            QJsonObject s{
                {QStringLiteral("slot"), slot->slot},
                {QStringLiteral("size"), qint64(slot->size)},
                {QStringLiteral("modified"), slot->modified.toUTC().toString(Qt::ISODate)},
                {QStringLiteral("archive"), archiveState(*slot)},
                {QStringLiteral("encrypted"), slot->encrypted()}};
            if (const auto state = headerState(*slot); state && state->damaged)
                s[QStringLiteral("archive_detail")] = state->detail;
            // A data fault overwrites any header detail under the same key.
            if (!slot->dataFault.isEmpty())
                s[QStringLiteral("archive_detail")] = slot->dataFault;
            slots.append(s);
        }
        QJsonObject entry{
            {QStringLiteral("store"), store.id},
            {QStringLiteral("verdict"), verdictNames[int(store.verdict)]},
            {QStringLiteral("slots"), slots},
            {QStringLiteral("leftovers"), QJsonArray::fromStringList(store.leftovers)},
            {QStringLiteral("problems"), QJsonArray::fromStringList(store.problems)},
            {QStringLiteral("listed"), store.listed}};
        // Unknown values are written as JSON null rather than omitted.
        entry[QStringLiteral("age_seconds")] =
            store.ageSeconds ? QJsonValue(*store.ageSeconds) : QJsonValue();
        // Rounded to one decimal: -12.345 becomes -12.3.
        entry[QStringLiteral("size_change_percent")] =
            store.sizeChangePercent ? QJsonValue(std::round(*store.sizeChangePercent * 10) / 10)
                                    : QJsonValue();
        if (report.servers.size() > 1)
            entry[QStringLiteral("server")] =
                store.server ? QJsonValue(report.servers.value(*store.server)) : QJsonValue();
        list.append(entry);
    }
    QJsonObject root{
        {QStringLiteral("generated"), now.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("verdict"), verdictNames[int(worst(report))]},
        {QStringLiteral("limits"),
         QJsonObject{{QStringLiteral("warning_age_seconds"), limits.warningAgeSeconds},
                     {QStringLiteral("critical_age_seconds"), limits.criticalAgeSeconds},
                     {QStringLiteral("max_drop_percent"), limits.maxDropPercent}}},
        {QStringLiteral("stores"), list},
        {QStringLiteral("folder_problems"), QJsonArray::fromStringList(report.folderProblems)}};
    if (report.servers.size() > 1)
        root[QStringLiteral("servers")] = QJsonArray::fromStringList(report.servers);
    // The Qt writer's output is escaped again for the characters it leaves as they are.
    return escapedUnprintable(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QByteArray prometheus(const Report& report, const QDateTime& now) {
    QByteArray out;
    // Each family writes a HELP line, a TYPE line, then one sample per store whose value exists.
    // Stores without a value get no sample rather than a placeholder.
    const auto family = [&](const char* name, const char* help, auto value) {
        out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        out += QByteArray("# TYPE ") + name + " gauge\n";
        for (const Store& store : report.stores)
            if (const std::optional<qint64> v = value(store))
                out += QByteArray(name) + "{store=\"" + labelValue(store.id) + "\"} " +
                       QByteArray::number(*v) + '\n';
    };
    family("qdbulut_store_backup_age_seconds",
           "Seconds since the store's newest archive on the cloud server was written.",
           [](const Store& s) { return s.ageSeconds; });
    // An age is stale once scraped, and a textfile collector may read the file hours later: alert
    // rules compare this time with time().
    family("qdbulut_store_last_backup_timestamp_seconds",
           "When the store's newest archive on the cloud server was written, Unix time.",
           [](const Store& s) -> std::optional<qint64> {
               if (const SlotFile* newest = s.newest(); newest && newest->modified.isValid())
                   return newest->modified.toSecsSinceEpoch();
               return std::nullopt;
           });
    family("qdbulut_store_backup_size_bytes", "Size of the store's newest archive in bytes.",
           [](const Store& s) -> std::optional<qint64> {
               if (const SlotFile* newest = s.newest())
                   return qint64(newest->size);
               return std::nullopt;
           });
    family("qdbulut_store_backup_encrypted",
           "Whether the store's newest archive is encrypted (age): 1, or 0 for a plain ZIP.",
           [](const Store& s) -> std::optional<qint64> {
               if (const SlotFile* newest = s.newest())
                   return qint64(newest->encrypted());
               return std::nullopt;
           });
    // Every store has a verdict, so this family always has one sample per store.
    family("qdbulut_store_verdict",
           "Verdict on the store's cloud copy: 0 ok, 1 warning, 2 critical.",
           [](const Store& s) -> std::optional<qint64> { return qint64(s.verdict); });
    // A single unlabelled gauge counting the folder problems.
    out += "# HELP qdbulut_folder_problems Names in the cloud folders that are no store's file: "
           "a character a terminal would act on, another store's file in a store's folder, a "
           "name among the stores' folders that is none.\n"
           "# TYPE qdbulut_folder_problems gauge\n"
           "qdbulut_folder_problems " +
           QByteArray::number(report.folderProblems.size()) + '\n';
    // The report's own time lets alerts tell a stale file apart from stale backups.
    out += "# HELP qdbulut_report_time_seconds When the report read the server, Unix time.\n"
           "# TYPE qdbulut_report_time_seconds gauge\n"
           "qdbulut_report_time_seconds " +
           QByteArray::number(now.toSecsSinceEpoch()) + '\n';
    return out;
}

} // namespace cloudreport
