// Where the report finds each store's files: a shared folder or a folder per store (an account
// per store), which names in those folders are a store's, a file of another store in a store's
// folder, and stores found on several servers, as the table and the JSON show them.
#include "tools/qdbulutrapor/store_folders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cloudreport;

namespace {

// Fixed clock for the whole file: every age written in hours in the rows below becomes an exact
// modified time, and judge, prometheus and json all receive this same instant.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

// "name" a file, "name/" a folder; "name@H" a file written H hours ago (default 1).
std::vector<RemoteEntry> listing(const QStringList& names) {
    // Only an '@' after the first character starts the age suffix, so a name that begins with '@'
    // keeps it whole. A suffix that is not a number gives toLongLong's 0, which is a file written
    // at kNow. Example: "17-2.zip@25" becomes the file "17-2.zip", modified 25 hours before kNow.
    std::vector<RemoteEntry> entries;
    for (const QString& written : names) {
        RemoteEntry item;
        QString name = written;
        qint64 ageHours = 1;
        if (const qsizetype at = name.lastIndexOf(u'@'); at > 0) {
            ageHours = name.mid(at + 1).toLongLong();
            name.truncate(at);
        }
        // The folder marker is checked only after the age suffix has been cut off, so a folder
        // with an age is written with the slash before the '@'.
        item.isDirectory = name.endsWith(u'/');
        if (item.isDirectory)
            name.chop(1);
        item.name = name;
        // Sizes come from the entry's position in the listing, counting folders too (1000, 1001,
        // ...), so each file gets its own size. Folders always get 0.
        item.size = item.isDirectory ? 0 : 1000 + quint64(entries.size());
        item.modified = kNow.addSecs(-ageHours * 3600);
        entries.push_back(item);
    }
    return entries;
}

// "id:slots" with the slots found ("1", "12", "" for none), e.g. "17:12".
QStringList slotsOf(const Folder& folder) {
    // The strings follow the iteration order of folder.stores, and the expected lists in the rows
    // assume that order. Empty slot positions add no digit.
    QStringList out;
    for (const auto& [id, store] : folder.stores) {
        QString slots;
        for (const auto& slot : store.slots)
            if (slot)
                slots += QString::number(slot->slot);
        out << id + u':' + slots;
    }
    return out;
}

// One server's folder per store, as the report reads it under "/".
Folder perStoreServer(const QList<QPair<QString, QStringList>>& stores) {
    // Each store's names are read as if they sat in that store's own folder under "/". The results
    // are then absorbed into one Folder, so the stores and problems of every given store collect
    // in it the way one server's scan would.
    Folder server;
    for (const auto& [id, names] : stores)
        absorb(server, readStoreFolder(id, storeFolder(QStringLiteral("/"), id), listing(names)));
    return server;
}

// Same steps as the report: judge each store with default Limits at kNow, order the stores worst
// first, and carry the folder's problems and the server names into the Report. The chain is taken
// by value so that its stores can be moved out.
Report judged(Folder chain, const QStringList& servers) {
    for (auto& [id, store] : chain.stores)
        judge(store, Limits{}, kNow);
    return {sortedWorstFirst(std::move(chain.stores)), chain.problems, servers};
}

// A linear search by id that returns null when the id is absent. severalServers depends on that
// null for rows that have no store 6.
const Store* storeIn(const Report& report, const QString& id) {
    for (const Store& store : report.stores)
        if (store.id == id)
            return &store;
    return nullptr;
}

} // namespace

// Each slot that has a _data partner runs once per row added there, and QFETCH reads that row's
// columns by name and type.
class TestStoreFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layout_data();
    void layout();
    void topFolder_data();
    void topFolder();
    void storeFolderFiles_data();
    void storeFolderFiles();
    void unreadableStoreFolder();
    void severalServers_data();
    void severalServers();
    void serversShown();
    void oneServerShownAsBefore();
};

// Rows for holdsStoreFolders: true when the listing is the top of a folder-per-store layout, false
// for a shared folder. One store-id folder is enough when nothing else looks like a store's file.
// Any store file name beside it keeps the listing a shared folder, even when that name is only a
// leftover or an encrypted copy.
void TestStoreFolders::layout_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("perStore");
    QTest::newRow("the report account's root") << QStringList{"101/", "202/"} << true;
    QTest::newRow("a store's folder and another name") << QStringList{"101/", "notlar.txt"} << true;
    QTest::newRow("a shared folder") << QStringList{"101-1.zip", "101-2.zip", "202-1.zip"} << false;
    // Whoever holds the shared account can make a folder there; the files keep the layout.
    QTest::newRow("a shared folder with a store-named folder made in it")
        << QStringList{"5/", "101-1.zip"} << false;
    // A leftover name on its own is enough to count as a shared folder's file, so the store-named
    // folder beside it does not switch the layout.
    QTest::newRow("a shared folder with a leftover only")
        << QStringList{"5/", "101-1.zip.part"} << false;
    QTest::newRow("a shared folder with an encrypted copy only")
        << QStringList{"5/", "101-1.zip.age"} << false;
    // Folders whose names are not store ids give no per-store layout, and neither does a plain
    // file whose name looks like an id.
    QTest::newRow("a system's root") << QStringList{"bin/", "etc/", "var/", "srv/"} << false;
    QTest::newRow("a file named as a store") << QStringList{"101"} << false;
    // None of these is taken as a store id. The names hold letters, a sign, eleven digits, or
    // other characters.
    QTest::newRow("folders that are no store id")
        << QStringList{"1a/", "12345678901/", "-1/", "lost+found/"} << false;
    // The name with a trailing newline is not taken as a store's file, so the folder "101/" alone
    // decides the layout, and it decides per store.
    QTest::newRow("a planted name is no store's file")
        << QStringList{"101/", QStringLiteral("101-1.zip\n")} << true;
    // An empty listing is never read as a per-store layout.
    QTest::newRow("nothing") << QStringList{} << false;
}

void TestStoreFolders::layout() {
    QFETCH(QStringList, names);
    QFETCH(bool, perStore);
    QCOMPARE(holdsStoreFolders(listing(names)), perStore);
}

// The expected ids are ordered by name length and then by text, which gives 17, 999, 0017, 1000.
// "0017" stays its own id and is not merged with "17".
void TestStoreFolders::topFolder_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("problems");
    // Each non-store name becomes this fixed prefix followed by the bare name, without its
    // trailing slash.
    const QString other = QStringLiteral("mağaza klasörü olmayan ad /");
    QTest::newRow("stores in number order")
        << QStringList{"1000/", "999/", "17/", "0017/"} << QStringList{"17", "999", "0017", "1000"}
        << QStringList{};
    // The expected problems are sorted by name, not kept in listing order. The file "303" is
    // rejected like the folders, because only folders can be store folders.
    QTest::newRow("names that are no store's folder")
        << QStringList{"101/", "lost+found/", "303", "12345678901/", "1a/", "var/"}
        << QStringList{"101"}
        << QStringList{other + "12345678901", other + "1a", other + "303", other + "lost+found",
                       other + "var"};
    // A folder name that holds a control character gets a different prefix. It is reported with
    // its raw name and is not taken as an id, even though it starts with a digit.
    QTest::newRow("a name a terminal would act on")
        << QStringList{"101/", QStringLiteral("9\x1b[2J/")} << QStringList{"101"}
        << QStringList{QStringLiteral("adında basılamaz karakter olan dosya /9\x1b[2J")};
}

void TestStoreFolders::topFolder() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, problems);
    const StoreFolders found = storeFolders(QStringLiteral("/"), listing(names));
    QCOMPARE(found.ids, ids);
    QCOMPARE(found.problems, problems);
    // storeFolder appends "<id>/var/sftp/" under the top folder it is given. Example: top "/" and
    // id "17" give "/17/var/sftp/", the same path that storeFolderFiles passes to readStoreFolder.
    QCOMPARE(storeFolder(QStringLiteral("/"), QStringLiteral("17")),
             QStringLiteral("/17/var/sftp/"));
}

// Rows read one listing as store 17's folder. Each row gives which names fill 17's slots, which
// become its leftovers and which become folder problems, plus the store's verdict and the whole
// report's. A file named for another store, in any form, never becomes a slot of either store.
void TestStoreFolders::storeFolderFiles_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("slots");
    QTest::addColumn<QStringList>("leftovers");
    QTest::addColumn<QStringList>("problems");
    // Store 17's verdict, and the report's with the folder's problems.
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("reportVerdict");
    // Each foreign-file problem is this prefix, then 17's folder path, then the file name.
    const QString foreign = QStringLiteral("başka mağazanın dosyası /17/var/sftp/");
    QTest::newRow("its own copies")
        << QStringList{"17-1.zip", "17-2.zip@25"} << QStringList{"17:12"} << QStringList{}
        << QStringList{} << int(Verdict::Ok) << int(Verdict::Ok);
    // Store 17's account wrote a fresh file under 18's name: not 18's copy, and 17's own copy is
    // judged by its age alone.
    QTest::newRow("another store's file beside its own")
        << QStringList{"17-1.zip@200", "18-1.zip"} << QStringList{"17:1"} << QStringList{}
        << QStringList{foreign + "18-1.zip"} << int(Verdict::Critical) << int(Verdict::Critical);
    // With only 18's files present, 17 has no slot ("17:") and is Critical. 18's .part file is
    // also a foreign-file problem and is not a leftover of 17.
    QTest::newRow("only another store's files")
        << QStringList{"18-1.zip", "18-2.zip", "18-2.zip.part"} << QStringList{"17:"}
        << QStringList{}
        << QStringList{foreign + "18-1.zip", foreign + "18-2.zip", foreign + "18-2.zip.part"}
        << int(Verdict::Critical) << int(Verdict::Critical);
    // Store 17 is Ok with a fresh copy, but the folder problem raises the report's worst verdict
    // to Warning.
    QTest::newRow("another store's encrypted copy")
        << QStringList{"17-1.zip", "18-1.zip.age"} << QStringList{"17:1"} << QStringList{}
        << QStringList{foreign + "18-1.zip.age"} << int(Verdict::Ok) << int(Verdict::Warning);
    // "017" does not count as 17's id even though both have the same number, so the file is
    // foreign. The ids are matched as text.
    QTest::newRow("an id that differs only by a leading zero")
        << QStringList{"17-1.zip", "017-2.zip"} << QStringList{"17:1"} << QStringList{}
        << QStringList{foreign + "017-2.zip"} << int(Verdict::Ok) << int(Verdict::Warning);
    // 17's ".eski" file counts as its leftover, and the store is Warning. "18-1.zip.txt" matches
    // no slot-file form, so it is ignored and not reported as foreign.
    QTest::newRow("its own leftover, another's ignored name")
        << QStringList{"17-1.zip", "17-2.zip.eski", "18-1.zip.txt"} << QStringList{"17:1"}
        << QStringList{"17-2.zip.eski"} << QStringList{} << int(Verdict::Warning)
        << int(Verdict::Warning);
    // The name with a newline gets the non-printable prefix instead of becoming a slot or a
    // foreign file. The store stays Ok and the report goes to Warning.
    QTest::newRow("a name a terminal would act on")
        << QStringList{"17-1.zip", QStringLiteral("17-2.zip\n")} << QStringList{"17:1"}
        << QStringList{}
        << QStringList{QStringLiteral(
               "adında basılamaz karakter olan dosya /17/var/sftp/17-2.zip\n")}
        << int(Verdict::Ok) << int(Verdict::Warning);
    // Its account exists: no copy yet is no copy.
    QTest::newRow("an empty folder")
        << QStringList{} << QStringList{"17:"} << QStringList{} << QStringList{}
        << int(Verdict::Critical) << int(Verdict::Critical);
}

// First checks what readStoreFolder alone produced for store 17. Then the same folder goes through
// judged and through every output: the Prometheus problem count, the absence of samples for the
// foreign ids, the JSON problem list and store count, and the table.
void TestStoreFolders::storeFolderFiles() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, slots);
    QFETCH(QStringList, leftovers);
    QFETCH(QStringList, problems);
    QFETCH(int, verdict);
    QFETCH(int, reportVerdict);
    const Folder folder =
        readStoreFolder(QStringLiteral("17"), QStringLiteral("/17/var/sftp/"), listing(names));
    QCOMPARE(slotsOf(folder), slots);
    // The empty-listing row expects "17:", so the store exists even when the listing is empty.
    // at() would throw if it were missing.
    const Store& store = folder.stores.at(QStringLiteral("17"));
    QCOMPARE(store.folder, QStringLiteral("/17/var/sftp/"));
    QCOMPARE(store.leftovers, leftovers);
    QCOMPARE(folder.problems, problems);

    const Report report = judged(folder, {QStringLiteral("qdrapor@a:22")});
    // The report holds only store 17, so front() is that store.
    QCOMPARE(int(report.stores.front().verdict), verdict);
    QCOMPARE(int(worst(report)), reportVerdict);
    // The other store's name reaches every output as a problem of the folder, and no sample.
    const QByteArray metrics = prometheus(report, kNow);
    QVERIFY2(
        metrics.contains("\nqdbulut_folder_problems " + QByteArray::number(problems.size()) + '\n'),
        metrics.constData());
    // The foreign ids "18" and "017" must not show up as a store label in any sample.
    QVERIFY2(!metrics.contains("store=\"18\"") && !metrics.contains("store=\"017\""),
             metrics.constData());
    const QJsonObject root = QJsonDocument::fromJson(json(report, Limits{}, kNow)).object();
    QCOMPARE(root[QStringLiteral("folder_problems")].toVariant().toStringList(), problems);
    QCOMPARE(root[QStringLiteral("stores")].toArray().size(), 1);
    // The table prints each newline in a problem as '?', so the expected text is changed the same
    // way before the search. The QString copy is needed because replace changes the string it is
    // called on.
    const QString shown = table(report);
    for (const QString& problem : problems)
        QVERIFY2(shown.contains(QString(problem).replace(u'\n', u'?')), qPrintable(shown));
}

void TestStoreFolders::unreadableStoreFolder() {
    // The qualified name is needed because inside this member function the bare name would find
    // the test slot itself. A folder that could not be listed still becomes a store: its error
    // text follows a fixed prefix in the store's problems, and the store is Critical.
    Folder folder = cloudreport::unreadableStoreFolder(
        QStringLiteral("17"), QStringLiteral("/17/var/sftp/"), QStringLiteral("Permission denied"));
    const Report report = judged(std::move(folder), {QStringLiteral("qdrapor@a:22")});
    QCOMPARE(report.stores.size(), std::size_t(1));
    QCOMPARE(report.stores.front().verdict, Verdict::Critical);
    QCOMPARE(report.stores.front().problems,
             QStringList{QStringLiteral("klasörü okunamadı: Permission denied")});
}

// Each row builds two servers' store folders and expects, for each store, which server's copy was
// counted and which other servers were named. The rows show that the newer copy wins, a tie goes
// to the first server given, and a folder with a copy wins over an empty folder in either order.
void TestStoreFolders::severalServers_data() {
    // Each server's stores as "id" or "id@H": H hours since its newest copy ("id@-": a folder
    // without a copy).
    QTest::addColumn<QStringList>("serverA");
    QTest::addColumn<QStringList>("serverB");
    // "id:server counted:servers named", e.g. "5:b:a".
    QTest::addColumn<QStringList>("counted");
    // A store found on one server only names no other server, so its last field stays empty.
    QTest::newRow("each on its own server")
        << QStringList{"5@2"} << QStringList{"6@3"} << QStringList{"5:a:", "6:b:"};
    QTest::newRow("moved: the newer copy counts")
        << QStringList{"5@30"} << QStringList{"5@2"} << QStringList{"5:b:a"};
    QTest::newRow("moved back: the newer copy counts")
        << QStringList{"5@2"} << QStringList{"5@30"} << QStringList{"5:a:b"};
    QTest::newRow("as new on both: the first given")
        << QStringList{"5@2"} << QStringList{"5@2"} << QStringList{"5:a:b"};
    // An empty folder on "a" does not win over "b", which has a copy. "a" is still named as
    // another server holding the store.
    QTest::newRow("a folder made, no copy yet")
        << QStringList{"5@-"} << QStringList{"5@4"} << QStringList{"5:b:a"};
    QTest::newRow("a copy, and an empty folder on the next")
        << QStringList{"5@4"} << QStringList{"5@-"} << QStringList{"5:a:b"};
}

void TestStoreFolders::severalServers() {
    QFETCH(QStringList, serverA);
    QFETCH(QStringList, serverB);
    QFETCH(QStringList, counted);
    const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
    std::vector<Folder> servers;
    // Each spec "id@H" becomes a folder holding the single file "id-1.zip@H", which is slot 1
    // written H hours ago. "id@-" becomes an empty folder.
    for (const QStringList& stores : {serverA, serverB}) {
        QList<QPair<QString, QStringList>> folders;
        for (const QString& store : stores) {
            const QString id = store.section(u'@', 0, 0);
            const QString age = store.section(u'@', 1);
            folders.append({id, age == QLatin1String("-")
                                    ? QStringList{}
                                    : QStringList{id + QStringLiteral("-1.zip@") + age}});
        }
        servers.push_back(perStoreServer(folders));
    }
    // The server folders are handed to mergeServers in the same order as names, so server index 0
    // is "a" and index 1 is "b".
    const Report report = judged(mergeServers(std::move(servers), names), names);
    QStringList found;
    // Only ids 5 and 6 are looked up, and a store missing from the merged report adds nothing to
    // found.
    for (const QString& id : {QStringLiteral("5"), QStringLiteral("6")})
        if (const Store* store = storeIn(report, id)) {
            // When server is unset, value(-1) gives an empty string, so such a store would appear
            // as "5::".
            found << QStringLiteral("%1:%2:%3")
                         .arg(id, names.value(store->server.value_or(-1)),
                              store->otherServers.join(u','));
            // Counted from the server named, in that server's folder.
            QCOMPARE(store->folder, QStringLiteral("/%1/var/sftp/").arg(id));
            // Each other server named for the store must appear in its problems as the fixed text
            // with that server's name filled in.
            for (const QString& other : store->otherServers)
                QVERIFY2(
                    store->problems.contains(
                        QStringLiteral("%1 sunucusunda da dosyaları var, sayılmadı").arg(other)),
                    qPrintable(store->problems.join(u'|')));
            // A store found on more than one server is never judged better than Warning. This
            // check puts no limit on a store that is found on one server only.
            QVERIFY(store->otherServers.isEmpty() || store->verdict >= Verdict::Warning);
        }
    // Sorting makes the comparison independent of the report's worst-first order.
    found.sort();
    QCOMPARE(found, counted);
}

// Server 0's folder for store 5 also holds a file named for store 6. That file becomes a folder
// problem prefixed with server 0's name, and store 6 is counted only from its own folder on server
// 1.
void TestStoreFolders::serversShown() {
    const QStringList names{QStringLiteral("qdrapor@10.0.0.1:22"),
                            QStringLiteral("qdrapor@10.0.0.2:22")};
    std::vector<Folder> servers;
    servers.push_back(perStoreServer({{"5", {"5-1.zip", "6-1.zip"}}}));
    servers.push_back(perStoreServer({{"6", {"6-1.zip", "6-2.zip@25"}}}));
    const Report report = judged(mergeServers(std::move(servers), names), names);
    // The folder's problem names its server; 6's copy is the one in its own folder.
    const QString problem =
        QStringLiteral("qdrapor@10.0.0.1:22: başka mağazanın dosyası /5/var/sftp/6-1.zip");
    QCOMPARE(report.folderProblems, QStringList{problem});
    // server is an index into names: 1 here, the second server.
    QCOMPARE(storeIn(report, QStringLiteral("6"))->server, std::optional<int>(1));
    // slots[1] is slot 2, which is filled from "6-2.zip@25" on the second server.
    QVERIFY(storeIn(report, QStringLiteral("6"))->slots[1].has_value());

    const QStringList lines = table(report).split(u'\n', Qt::SkipEmptyParts);
    // Empty lines are skipped. That leaves four: the header, one folder-problem row, and one row
    // for each of stores 5 and 6.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("MAĞAZA  SUNUCU ")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("klasör  -  ")), qPrintable(lines[1]));
    QVERIFY2(lines[1].endsWith(problem), qPrintable(lines[1]));
    // The server column is found by its position in the header, so each store row is checked for
    // its server's name at that same offset.
    const qsizetype column = lines[0].indexOf(QStringLiteral("SUNUCU"));
    QVERIFY(lines[2].startsWith(QStringLiteral("5 ")) &&
            lines[2].mid(column).startsWith(names[0] + u' '));
    QVERIFY(lines[3].startsWith(QStringLiteral("6 ")) &&
            lines[3].mid(column).startsWith(names[1] + u' '));

    // The JSON lists the server names in order and gives each store its server's name as text
    // rather than an index.
    const QJsonObject root = QJsonDocument::fromJson(json(report, Limits{}, kNow)).object();
    QCOMPARE(root[QStringLiteral("servers")].toVariant().toStringList(), names);
    for (const QJsonValue& store : root[QStringLiteral("stores")].toArray())
        QCOMPARE(store[QStringLiteral("server")].toString(),
                 names[store[QStringLiteral("store")].toString() == QLatin1String("5") ? 0 : 1]);
}

void TestStoreFolders::oneServerShownAsBefore() {
    // One server: no server column or key, and the folder's problems as they were.
    std::vector<Folder> servers;
    // readFolder reads a shared folder without per-store paths. The newline name therefore gives a
    // problem that carries neither a folder path nor a server prefix.
    servers.push_back(readFolder(listing({"5-1.zip", QStringLiteral("5-2.zip\n")})));
    const QStringList names{QStringLiteral("qdyedek@127.0.0.1:2222")};
    const Report report = judged(mergeServers(std::move(servers), names), names);
    QCOMPARE(report.folderProblems,
             QStringList{QStringLiteral("adında basılamaz karakter olan dosya 5-2.zip\n")});
    QVERIFY(table(report).startsWith(QStringLiteral("MAĞAZA  DURUM ")));
    // With a single server, its name never appears anywhere in the table.
    QVERIFY(!table(report).contains(names[0]));
    const QJsonObject root = QJsonDocument::fromJson(json(report, Limits{}, kNow)).object();
    QVERIFY(!root.contains(QStringLiteral("servers")));
    // The first store's object must lack the server key.
    QVERIFY(!root[QStringLiteral("stores")][0].toObject().contains(QStringLiteral("server")));
}

QTEST_GUILESS_MAIN(TestStoreFolders)
#include "test_store_folders.moc"
