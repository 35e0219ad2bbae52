// The report's judgement of a listing and the texts made from it: which names are a store's
// files (of either form, plain or encrypted), what a terminal is shown of names and texts others
// chose, and the Prometheus samples.
#include "tools/qdbulutrapor/store_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cloudreport;

namespace {

// Fixed instant shared by file, judge, json and prometheus. Expected numbers such as 1800000000 -
// 6 * 3600 below are worked out from it.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

// The entry's time is ageHours before kNow, so 0 gives exactly kNow. Callers may overwrite
// modified afterwards, as slotWithoutTime does.
RemoteEntry file(const QString& name, quint64 size, qint64 ageHours) {
    RemoteEntry item;
    item.name = name;
    item.size = size;
    item.modified = kNow.addSecs(-ageHours * 3600);
    return item;
}

// The listing judged as the report judges it.
Report reportOf(const std::vector<RemoteEntry>& listing) {
    // Same steps as the report: read the listing as a shared folder, judge each store with default
    // Limits at kNow, then order the stores worst first. No server list is passed.
    Folder folder = readFolder(listing);
    for (auto& [id, store] : folder.stores)
        judge(store, Limits{}, kNow);
    return {sortedWorstFirst(std::move(folder.stores)), folder.problems};
}

// A character a terminal acts on, other than the line ends of the table itself.
bool holdsControl(const QString& text) {
    for (const QChar c : text)
        if (c != u'\n' && !c.isPrint())
            return true;
    return false;
}

} // namespace

class TestStoreReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plantedNames_data();
    void plantedNames();
    void outsideTextShownPrintable_data();
    void outsideTextShownPrintable();
    void prometheusTimestamp();
    void slotForms_data();
    void slotForms();
    void damagedEncryptedCopy();
    void slotWithoutTime_data();
    void slotWithoutTime();
};

// Each row is a shared-folder listing for store 123 with one age per name. Sizes come from the
// position (1000, 2000, ...), so slot1 "2000/720" means the second listed file filled slot 1 and
// is 720 hours old. A control character added after a valid slot name makes a folder problem, and
// that name never becomes the slot, whichever order it is listed in.
void TestStoreReport::plantedNames_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("ageHours");
    // Slot 1 as "size/age in hours", or "-".
    QTest::addColumn<QString>("slot1");
    QTest::addColumn<QStringList>("leftovers");
    QTest::addColumn<QStringList>("folderProblems");
    QTest::addColumn<int>("storeVerdict");
    QTest::addColumn<int>("reportVerdict");
    const QString real = QStringLiteral("123-1.zip");
    const QString problem = QStringLiteral("adında basılamaz karakter olan dosya ");
    // The real file is 30 days old and the planted one is one hour old. Slot 1 keeps the real
    // file's 720 hours, so the store stays Critical instead of looking fresh.
    QTest::newRow("newline after the name, listed after the real file")
        << QStringList{real, real + u'\n'} << QList<qint64>{30 * 24, 1} << "1000/720"
        << QStringList{} << QStringList{problem + real + u'\n'} << int(Verdict::Critical)
        << int(Verdict::Critical);
    // Same names in reverse order: the real file is now listed second, so its size is 2000.
    QTest::newRow("newline after the name, listed first")
        << QStringList{real + u'\n', real} << QList<qint64>{1, 30 * 24} << "2000/720"
        << QStringList{} << QStringList{problem + real + u'\n'} << int(Verdict::Critical)
        << int(Verdict::Critical);
    // The planted leftover name is not a leftover of the store, so leftovers stays empty. Only the
    // report's worst verdict becomes Warning.
    QTest::newRow("newline after a leftover")
        << QStringList{real, QStringLiteral("123-1.zip.part\n")} << QList<qint64>{2, 1} << "1000/2"
        << QStringList{} << QStringList{problem + QStringLiteral("123-1.zip.part\n")}
        << int(Verdict::Ok) << int(Verdict::Warning);
    // The control character sits inside the id, so no store is formed at all ("-"), yet the name
    // still becomes a folder problem.
    QTest::newRow("escape inside the id")
        << QStringList{QStringLiteral("12\x1b[2J3-1.zip")} << QList<qint64>{1} << "-"
        << QStringList{} << QStringList{problem + QStringLiteral("12\x1b[2J3-1.zip")}
        << int(Verdict::Ok) << int(Verdict::Warning);
    // A NUL after the name makes an entry that is no slot file, even though its printable part
    // matches one.
    QTest::newRow("NUL after the name")
        << QStringList{real, real + QChar(0)} << QList<qint64>{2, 1} << "1000/2" << QStringList{}
        << QStringList{problem + real + QChar(0)} << int(Verdict::Ok) << int(Verdict::Warning);
    // Only slots 1 and 2 are read. "123-3.zip", the name with a trailing space and the unrelated
    // text file are all ignored, and none of them is a folder problem. The ".eski" file is the
    // only leftover, and the store is Warning.
    QTest::newRow("names the report knows, and others it ignores")
        << QStringList{real,
                       QStringLiteral("123-2.zip"),
                       QStringLiteral("123-2.zip.eski"),
                       QStringLiteral("123-3.zip"),
                       QStringLiteral("123-1.zip "),
                       QStringLiteral("notlar.txt")}
        << QList<qint64>{2, 26, 3, 1, 1, 1} << "1000/2" << QStringList{"123-2.zip.eski"}
        << QStringList{} << int(Verdict::Warning) << int(Verdict::Warning);
}

// Rebuilds the listing with sizes taken from position. Then checks the store's fields, the folder
// problems and the worst verdict, and last what the table prints.
void TestStoreReport::plantedNames() {
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, ageHours);
    QFETCH(QString, slot1);
    QFETCH(QStringList, leftovers);
    QFETCH(QStringList, folderProblems);
    QFETCH(int, storeVerdict);
    QFETCH(int, reportVerdict);
    std::vector<RemoteEntry> listing;
    for (qsizetype i = 0; i < names.size(); ++i)
        listing.push_back(file(names[i], quint64(i + 1) * 1000, ageHours[i]));

    const Report report = reportOf(listing);
    // "-" marks the rows in which no store may exist.
    if (slot1 == QLatin1String("-")) {
        QVERIFY(report.stores.empty());
    } else {
        QCOMPARE(report.stores.size(), std::size_t(1));
        const Store& store = report.stores.front();
        QCOMPARE(store.id, QStringLiteral("123"));
        QVERIFY(store.slots[0].has_value());
        // The age is whole hours from the slot's time to kNow, by integer division. Example: 30 *
        // 24 hours gives 720.
        const qint64 age = store.slots[0]->modified.secsTo(kNow) / 3600;
        QCOMPARE(QStringLiteral("%1/%2").arg(store.slots[0]->size).arg(age), slot1);
        QCOMPARE(store.leftovers, leftovers);
        QCOMPARE(int(store.verdict), storeVerdict);
    }
    QCOMPARE(report.folderProblems, folderProblems);
    QCOMPARE(int(worst(report)), reportVerdict);

    // The table names the planted file without the characters a terminal would act on.
    const QString shown = table(report);
    // On failure the table is printed percent-encoded, with only space and newline kept as they
    // are, so the failure message itself carries no controls.
    QVERIFY2(!holdsControl(shown), qPrintable(shown.toUtf8().toPercentEncoding(" \n")));
    for (const QString& text : folderProblems) {
        // Every name here is ASCII: its controls are what a terminal shows as '?'.
        QString printable = text;
        // Only characters below 0x20 are replaced, which is enough because every row's names are
        // ASCII. The rewritten problem text must then appear in the table as it is.
        for (QChar& c : printable)
            if (c.unicode() < 0x20)
                c = u'?';
        QVERIFY2(shown.contains(printable), qPrintable(shown));
    }
}

// The same text is fed in through three ways in: a slot's data-fault status, an archive finding's
// detail, and an extra file name in the folder.
void TestStoreReport::outsideTextShownPrintable_data() {
    QTest::addColumn<QString>("where");
    // OSC title, BEL, clear screen, a direction override, DEL and a C1 CSI.
    const QString hostile = QStringLiteral("\x1b]2;owned\x07\x1b[2J\u202e\x7f\u009b31m");
    QTest::addColumn<QString>("text");
    QTest::newRow("the server's status text for a slot") << "status" << hostile;
    QTest::newRow("an archive's detail") << "detail" << hostile;
    QTest::newRow("a name in the folder") << "name" << hostile;
}

// Store 77 gets a fresh slot 1 and a 25-hour slot 2, so only the text injected by the row differs.
// For "name", the text is appended to a valid slot name and added as a third entry.
void TestStoreReport::outsideTextShownPrintable() {
    QFETCH(QString, where);
    QFETCH(QString, text);
    std::vector<RemoteEntry> listing{file(QStringLiteral("77-1.zip"), 9000, 1),
                                     file(QStringLiteral("77-2.zip"), 9000, 25)};
    if (where == QLatin1String("name"))
        listing.push_back(file(QStringLiteral("77-1.zip") + text, 10, 1));
    Folder folder = readFolder(listing);
    Store& store = folder.stores.at(QStringLiteral("77"));
    archiveinspect::Finding sound;
    sound.shape = archiveinspect::Shape::Sound;
    // Slot 2 gets a sound finding in every row. Only slot 1 receives the row's text.
    store.slots[1]->finding = sound;
    if (where == QLatin1String("status"))
        store.slots[0]->dataFault = QStringLiteral("okunamadı: ") + text;
    else
        store.slots[0]->finding = archiveinspect::Finding{where == QLatin1String("detail")
                                                              ? archiveinspect::Shape::WrongEntries
                                                              : archiveinspect::Shape::Sound,
                                                          QStringLiteral("girdi ") + text, 0, 0};
    judge(store, Limits{}, kNow);
    // The report is built by hand from the judged folder, with no server list.
    const Report report{sortedWorstFirst(std::move(folder.stores)), folder.problems};

    const QString shown = table(report);
    QVERIFY2(!holdsControl(shown), qPrintable(shown.toUtf8().toPercentEncoding(" \n")));
    // Each character the table cannot print becomes a single '?', so the printable parts of the
    // hostile text stay in order between the marks.
    QVERIFY2(shown.contains(QStringLiteral("?]2;owned??[2J???31m")), qPrintable(shown));

    // The JSON's bytes are as safe, its values as the server gave them.
    const QByteArray bytes = json(report, Limits{}, kNow);
    // The JSON bytes may carry controls only as escapes, and parsing them back must return the
    // text unchanged.
    QVERIFY2(!holdsControl(QString::fromUtf8(bytes)), bytes.constData());
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonObject entry = root[QStringLiteral("stores")][0].toObject();
    // Depending on the row, the text lands in the store's problems or in the folder's, so both
    // lists are joined before the search.
    const QString problems =
        entry[QStringLiteral("problems")].toVariant().toStringList().join(u'|') +
        root[QStringLiteral("folder_problems")].toVariant().toStringList().join(u'|');
    QVERIFY2(problems.contains(text), qPrintable(problems));
}

// Store 5 has slot 1 at 30 hours and slot 2 at 6 hours. Store 6 has only a .part leftover, which
// is no folder problem, so the count stays 0.
void TestStoreReport::prometheusTimestamp() {
    const std::vector<RemoteEntry> listing{file(QStringLiteral("5-1.zip"), 300, 30),
                                           file(QStringLiteral("5-2.zip"), 200, 6),
                                           file(QStringLiteral("6-2.zip.part"), 10, 1)};
    const QByteArray text = prometheus(reportOf(listing), kNow);
    const QByteArray timestamp = "qdbulut_store_last_backup_timestamp_seconds";
    QVERIFY(text.contains("# TYPE " + timestamp + " gauge\n"));
    // The newest slot's time; a store without a copy has no sample.
    QVERIFY2(text.contains('\n' + timestamp + "{store=\"5\"} " +
                           QByteArray::number(1800000000 - 6 * 3600) + '\n'),
             text.constData());
    QVERIFY2(!text.contains(timestamp + "{store=\"6\"}"), text.constData());
    // The age stays for those who use it.
    QVERIFY2(text.contains("\nqdbulut_store_backup_age_seconds{store=\"5\"} 21600\n"),
             text.constData());
    QVERIFY2(text.contains("\nqdbulut_folder_problems 0\n"), text.constData());
}

// Rows for store 88 in plain and encrypted forms. When both forms exist for one slot, the newer
// file fills the slot and the other becomes a leftover with a problem. On a tie the encrypted file
// wins, in either listing order.
void TestStoreReport::slotForms_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("ageHours");
    // Each slot as "-", "zip" or "age".
    QTest::addColumn<QStringList>("slots");
    QTest::addColumn<QStringList>("leftovers");
    // What the store's problems say, or empty for none.
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("verdict");
    QTest::newRow("encrypted slots")
        << QStringList{"88-1.zip.age", "88-2.zip.age"} << QList<qint64>{2, 14}
        << QStringList{"age", "age"} << QStringList{} << "" << int(Verdict::Ok);
    QTest::newRow("one of each form")
        << QStringList{"88-1.zip", "88-2.zip.age"} << QList<qint64>{14, 2}
        << QStringList{"zip", "age"} << QStringList{} << "" << int(Verdict::Ok);
    // Plain at 30 hours, encrypted at 2 hours: slot 1 is encrypted, and the plain file becomes the
    // leftover.
    QTest::newRow("both forms, the encrypted newer")
        << QStringList{"88-1.zip", "88-1.zip.age"} << QList<qint64>{30, 2}
        << QStringList{"age", "-"} << QStringList{"88-1.zip"}
        << "1. yuvanın hem düz hem şifreli kopyası var, fazlası 88-1.zip" << int(Verdict::Warning);
    // Encrypted at 30 hours, plain at 2 hours and listed second: slot 2 is plain, and the
    // encrypted file becomes the leftover.
    QTest::newRow("both forms, the plain newer, listed after")
        << QStringList{"88-2.zip.age", "88-2.zip"} << QList<qint64>{30, 2}
        << QStringList{"-", "zip"} << QStringList{"88-2.zip.age"}
        << "2. yuvanın hem düz hem şifreli kopyası var, fazlası 88-2.zip.age"
        << int(Verdict::Warning);
    QTest::newRow("both forms of the same time, plain listed first")
        << QStringList{"88-1.zip", "88-1.zip.age"} << QList<qint64>{2, 2} << QStringList{"age", "-"}
        << QStringList{"88-1.zip"} << "fazlası 88-1.zip" << int(Verdict::Warning);
    QTest::newRow("both forms of the same time, encrypted listed first")
        << QStringList{"88-1.zip.age", "88-1.zip"} << QList<qint64>{2, 2} << QStringList{"age", "-"}
        << QStringList{"88-1.zip"} << "fazlası 88-1.zip" << int(Verdict::Warning);
    // ".part" and ".eski" after ".age" are leftovers of the encrypted form, and the problem names
    // the .part file.
    QTest::newRow("leftovers of the encrypted form")
        << QStringList{"88-1.zip.age", "88-1.zip.age.part", "88-2.zip.age.eski"}
        << QList<qint64>{2, 1, 1} << QStringList{"age", "-"}
        << QStringList{"88-1.zip.age.part", "88-2.zip.age.eski"}
        << "yarım kalmış dosya 88-1.zip.age.part" << int(Verdict::Warning);
    // A leftover alone fills no slot, so the store has no copy and is Critical.
    QTest::newRow("only a leftover of the encrypted form")
        << QStringList{"88-1.zip.age.part"} << QList<qint64>{1} << QStringList{"-", "-"}
        << QStringList{"88-1.zip.age.part"} << "yedek yok" << int(Verdict::Critical);
    // Only "88-1.zip" fills a slot. The other names match neither form, and none of them becomes a
    // leftover or a problem.
    QTest::newRow("names like it that are no slot file")
        << QStringList{"88-1.zip", "88-1.age", "88-1.zip.age.age", "88-1.zip.part.age",
                       "88-1.zipage"}
        << QList<qint64>{2, 1, 1, 1, 1} << QStringList{"zip", "-"} << QStringList{} << ""
        << int(Verdict::Ok);
}

void TestStoreReport::slotForms() {
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, ageHours);
    QFETCH(QStringList, slots);
    QFETCH(QStringList, leftovers);
    QFETCH(QString, problem);
    QFETCH(int, verdict);
    std::vector<RemoteEntry> listing;
    for (qsizetype i = 0; i < names.size(); ++i)
        listing.push_back(file(names[i], quint64(i + 1) * 1000, ageHours[i]));

    const Report report = reportOf(listing);
    QCOMPARE(report.stores.size(), std::size_t(1));
    const Store& store = report.stores.front();
    // Builds "-" for an absent slot, "age" for an encrypted one and "zip" otherwise, in slot
    // order, to compare with the row.
    QStringList forms;
    for (const auto& slot : store.slots)
        forms << (!slot               ? QStringLiteral("-")
                  : slot->encrypted() ? QStringLiteral("age")
                                      : QStringLiteral("zip"));
    QCOMPARE(forms, slots);
    QCOMPARE(store.leftovers, leftovers);
    const QString problems = store.problems.join(u'|');
    QVERIFY2(problem.isEmpty() ? problems.isEmpty() : problems.contains(problem),
             qPrintable(problems));
    QCOMPARE(int(store.verdict), verdict);

    // The slot's size and time are the file that counts, not the other form's.
    for (const auto& slot : store.slots) {
        if (!slot)
            continue;
        // fileName gives the name of the file the slot was read from. Its position in the listing
        // gives back the expected size (position + 1) * 1000, which shows the size came from that
        // file and not from the other form.
        const qsizetype at = names.indexOf(slot->fileName(store.id));
        QVERIFY(at >= 0);
        QCOMPARE(slot->size, quint64(at + 1) * 1000);
    }

    // The JSON tells each slot's form; the table marks the encrypted ones.
    const QJsonArray jsonSlots = QJsonDocument::fromJson(json(report, Limits{}, kNow))
                                     .object()[QStringLiteral("stores")][0]
                                     .toObject()[QStringLiteral("slots")]
                                     .toArray();
    QStringList jsonForms;
    for (const QJsonValue& slot : jsonSlots) {
        QVERIFY(slot[QStringLiteral("encrypted")].isBool());
        jsonForms << (slot[QStringLiteral("encrypted")].toBool() ? QStringLiteral("age")
                                                                 : QStringLiteral("zip"));
    }
    // The JSON slots array has entries only for filled slots, so it is compared with the row's
    // forms after every "-" is removed.
    QStringList present = slots;
    present.removeAll(QStringLiteral("-"));
    QCOMPARE(jsonForms, present);
    const QString shown = table(report).split(u'\n').value(1);
    QCOMPARE(shown.count(QStringLiteral(" .age ")), present.count(QStringLiteral("age")));
}

// Both slots get a sound plain finding, but the encrypted slot 1 also gets a SizesDisagree sealed
// finding. For that slot headersSound follows the sealed finding, so it is false, while the plain
// slot 2 stays sound.
void TestStoreReport::damagedEncryptedCopy() {
    std::vector<RemoteEntry> listing{file(QStringLiteral("9-1.zip.age"), 9000, 1),
                                     file(QStringLiteral("9-2.zip"), 9000, 25)};
    Folder folder = readFolder(listing);
    Store& store = folder.stores.at(QStringLiteral("9"));
    // A plain finding on an encrypted copy is not its check.
    archiveinspect::Finding sound;
    sound.shape = archiveinspect::Shape::Sound;
    store.slots[0]->finding = sound;
    store.slots[1]->finding = sound;
    // The finding is aggregate-initialized with a shape, a detail text and two numbers. The detail
    // comes back in both the problem text and archive_detail.
    store.slots[0]->sealedFinding = encryptedinspect::Finding{
        encryptedinspect::Shape::SizesDisagree, QStringLiteral("parçalar olamaz"), 200, 0};
    QVERIFY(!store.slots[0]->headersSound());
    QVERIFY(store.slots[1]->headersSound());
    judge(store, Limits{}, kNow);
    QCOMPARE(int(store.verdict), int(Verdict::Critical));
    QCOMPARE(store.problems,
             QStringList{QStringLiteral("1. yuva (şifreli) boyutlar tutmuyor: parçalar olamaz")});

    const Report report{sortedWorstFirst(std::move(folder.stores)), folder.problems};
    const QJsonArray slots = QJsonDocument::fromJson(json(report, Limits{}, kNow))
                                 .object()[QStringLiteral("stores")][0]
                                 .toObject()[QStringLiteral("slots")]
                                 .toArray();
    // For the encrypted slot, the JSON gives the sealed finding's shape text under archive and its
    // detail separately.
    QCOMPARE(slots[0][QStringLiteral("archive")].toString(), QStringLiteral("boyutlar tutmuyor"));
    QCOMPARE(slots[0][QStringLiteral("archive_detail")].toString(),
             QStringLiteral("parçalar olamaz"));
    QCOMPARE(slots[0][QStringLiteral("encrypted")].toBool(), true);
    QCOMPARE(slots[1][QStringLiteral("archive")].toString(), QStringLiteral("sağlam"));
    QCOMPARE(slots[1][QStringLiteral("encrypted")].toBool(), false);

    // The newest copy's form is a sample of its own; the other families keep their labels.
    const QByteArray text = prometheus(report, kNow);
    // Slot 1, the one-hour copy, is the newest and is encrypted, so the sample is 1.
    QVERIFY2(text.contains("\nqdbulut_store_backup_encrypted{store=\"9\"} 1\n"), text.constData());
    // The Critical store is exported with verdict 2.
    QVERIFY2(text.contains("\nqdbulut_store_verdict{store=\"9\"} 2\n"), text.constData());
}

QTEST_GUILESS_MAIN(TestStoreReport)
#include "test_store_report.moc"

void TestStoreReport::slotWithoutTime_data() {
    QTest::addColumn<bool>("otherSlotDated");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("ageKnown");
    // A server that sends no time says nothing of the copy's age: never a fresh backup.
    QTest::newRow("the only slot") << false << int(Verdict::Warning) << false;
    // The dated slot, 30 days old, is the one the age is told of.
    QTest::newRow("beside a dated slot") << true << int(Verdict::Critical) << true;
}

void TestStoreReport::slotWithoutTime() {
    QFETCH(bool, otherSlotDated);
    QFETCH(int, verdict);
    QFETCH(bool, ageKnown);
    // The age of 0 is overwritten at once with a null QDateTime, so the file has no time at all.
    std::vector<RemoteEntry> listing{file(QStringLiteral("7-1.zip"), 100, 0)};
    listing[0].modified = QDateTime();
    // The second slot is 30 days old. Its age is the one the store reports, and that age makes the
    // store Critical.
    if (otherSlotDated)
        listing.push_back(file(QStringLiteral("7-2.zip"), 100, 30 * 24));
    const Report report = reportOf(listing);
    QCOMPARE(report.stores.size(), std::size_t(1));
    const Store& store = report.stores.front();
    QCOMPARE(int(store.verdict), verdict);
    // Alone, the undated slot leaves the store's age unset; with the dated slot beside it, the age
    // is known.
    QCOMPARE(store.ageSeconds.has_value(), ageKnown);
    QVERIFY(store.problems.join(u' ').contains(QStringLiteral("zamanı bilinmiyor")));
    // The unknown time must not be exported as an age of zero seconds.
    QVERIFY(!prometheus(report, kNow).contains("qdbulut_store_backup_age_seconds{store=\"7\"} 0"));
}
