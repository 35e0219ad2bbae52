#pragma once

#include "cloud/archive_inspect.h"
#include "cloud/encrypted_inspect.h"
#include "cloud/remote_store.h"
#include "cloud/slot_names.h"

#include <QDateTime>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <vector>

// The chain's view of its stores' cloud copies: which files the server holds for each store,
// the verdict on them, and the table, JSON and Prometheus texts made from it. No I/O.
namespace cloudreport {

enum class Verdict { Ok = 0, Warning = 1, Critical = 2 };

struct Limits {
    // The newest copy older than this is a warning, older than criticalAge critical.
    qint64 warningAgeSeconds = 26 * 3600;
    qint64 criticalAgeSeconds = 7 * 24 * 3600;
    // The newest copy smaller than the other by more than this share is a warning.
    double maxDropPercent = 50.0;
};

struct SlotFile {
    int slot = 0;
    quint64 size = 0;
    QDateTime modified;
    // The header check of a plain archive, once made.
    std::optional<archiveinspect::Finding> finding;
    // A fault found by downloading the archive and checking its data (--derin).
    QString dataFault;
    // An encrypted copy is checked without its key by its own header check.
    slotnames::Form form = slotnames::Form::Plain;
    std::optional<encryptedinspect::Finding> sealedFinding;

    bool encrypted() const { return form == slotnames::Form::Encrypted; }
    // The header check of its form was made and found nothing wrong.
    bool headersSound() const;
    QString fileName(const QString& storeId) const;
};

struct Store {
    QString id;
    std::array<std::optional<SlotFile>, 2> slots;
    // ".part" and ".eski" files an interrupted replace left behind, and a slot's copy of the
    // other form beside the one that counts.
    QStringList leftovers;
    // Named in the list of stores to watch.
    bool listed = false;
    // Where its counted files lie: the server (an index into Report::servers) and the folder.
    std::optional<int> server;
    QString folder;
    // The server refused to list the store's own folder: its copies are unknown.
    QString folderFault;
    // Other servers that hold files of the store too; their copies are not counted.
    QStringList otherServers;

    // Set by judge().
    Verdict verdict = Verdict::Ok;
    QStringList problems;
    std::optional<qint64> ageSeconds;
    std::optional<double> sizeChangePercent;

    // The slot written last, if any.
    const SlotFile* newest() const;
    const SlotFile* other() const;
};

// What the folder's listing shows: the stores' files, and names that are a sign of trouble.
struct Folder {
    // Keyed and sorted by id.
    std::map<QString, Store> stores;
    // A name with a character a terminal would act on (a newline, an escape) is never a store's
    // file, whatever it resembles: anyone who holds the upload account may have planted it.
    QStringList problems;
};

// The stores whose files the listing holds (exactly a slot file of either form or one of its
// leftovers, as slotnames::match reads them); other printable names are ignored. A slot listed in
// both forms is the newer file (the encrypted one at the same time); the other is a leftover.
Folder readFolder(const std::vector<RemoteEntry>& listing);
// Keeps only the listed stores, adding the ones that have no file.
std::map<QString, Store> onlyListed(std::map<QString, Store> found, const QStringList& listed);

// Sets verdict, problems, age and size change.
void judge(Store& store, const Limits& limits, const QDateTime& now);
// Worst first, then the oldest, then by id.
std::vector<Store> sortedWorstFirst(std::map<QString, Store> stores);

// The judged stores, worst first, and the folder's own problems (each a warning).
struct Report {
    std::vector<Store> stores;
    QStringList folderProblems;
    // The servers read, in the order given; with more than one, the table and the JSON name
    // each store's.
    QStringList servers = {};
};
Verdict worst(const Report& report);

QString verdictText(Verdict verdict);
// The texts are the server's as given; the table, which a terminal shows, makes them printable.
QString table(const Report& report);
QByteArray json(const Report& report, const Limits& limits, const QDateTime& now);
QByteArray prometheus(const Report& report, const QDateTime& now);

} // namespace cloudreport
