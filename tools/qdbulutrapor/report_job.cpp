/*
 * Builds the cloud backup report. Helper functions turn a settings file, a password file, a store
 * list and an identity file into inputs, and ReportJob reads every server, merges them and judges
 * each store. run drives the work: for each login, readServer connects, lists the stores in either
 * folder layout, drops unwatched stores and reads all archive headers in one pipelined batch.
 * mergeServers then keeps one copy per store, onlyListed narrows to the requested ids, checkData
 * can download and check each archive, and judge sets the verdicts. Fatal conditions leave through
 * fail as ReportFailure, while trouble with one archive is stored on its slot as dataFault, so the
 * report goes on.
 */
#include "tools/qdbulutrapor/report_job.h"

#include "cloud/age/age_decryptor.h"
#include "cloud/age/age_error.h"
#include "cloud/age/identity_file.h"
#include "cloud/archive_extract.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_settings.h"
#include "cloud/slot_names.h"
#include "cloud/store_identifier.h"
#include "common/settings_file.h"
#include "tools/qdbulutrapor/store_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

namespace {

// Turns an operator's message into ReportFailure. Because it is [[noreturn]], identitiesFromFile
// and the read lambda in listStores can end a catch branch with no return statement.
[[noreturn]] void fail(const QString& text) {
    throw ReportFailure(text.toStdString());
}

// Decrypts the copy chunk by chunk, each authenticated before it is written, into a temporary
// file (the ZIP reader needs to seek), and checks the archive in it; raises AgeError or
// ArchiveFault.
void checkEncrypted(QIODevice& copy, const std::vector<AgeIdentity>& identities, QIODevice& sink,
                    const QString& name) {
    // The decrypted plaintext exists only in this temporary file, which is removed when plain
    // leaves scope, both on success and when a check throws.
    QTemporaryFile plain;
    if (!plain.open())
        fail(QStringLiteral("geçici dosya açılamadı: ") + plain.errorString());
    ageDecrypt(copy, plain, identities);
    // Writing the plaintext moved the file position to its end, so the archive reader must be
    // rewound to the first byte.
    if (!plain.seek(0))
        fail(QStringLiteral("geçici dosya okunamadı: ") + plain.errorString());
    // The entry's bytes go to sink, which checkData opens on /dev/null, so only whether extraction
    // succeeds matters.
    extractOnlyEntry(plain, slotnames::kEntryName, sink, name);
}

} // namespace

// A missing path or one that is not a regular file, such as a directory, fails before any parsing.
RemoteLogin loginFromSettings(const QString& settingsFile) {
    if (!QFileInfo(settingsFile).isFile())
        fail(QStringLiteral("ayar dosyası yok: ") + settingsFile);
    const SettingsSnapshot settings{SettingsFile(settingsFile)};
    const auto read = readCloudSettings(settings);
    // readCloudSettings yields either the settings or a message, and the message alternative is
    // the failure path.
    if (const QString* problem = std::get_if<QString>(&read))
        fail(*problem);
    // Relative paths in the login, such as known_hosts, are resolved against the settings file's
    // absolute directory.
    return cloudLogin(std::get<CloudSettings>(read), QFileInfo(settingsFile).absolutePath());
}

QString passwordFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("parola dosyası okunamadı: %1 (%2)").arg(path, file.errorString()));
    // Only the first line is read, capped at 4096 bytes, and trailing CR and LF are stripped, so
    // "abc\r\n" gives "abc". A blank first line counts as an empty file even if later lines hold
    // text.
    QByteArray line = file.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        fail(QStringLiteral("parola dosyası boş: ") + path);
    return QString::fromUtf8(line);
}

QStringList storesFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("mağaza listesi okunamadı: %1 (%2)").arg(path, file.errorString()));
    QStringList stores;
    // number counts every physical line from 1, including skipped blank and comment lines, so the
    // error names the line as an editor shows it.
    for (int number = 1; !file.atEnd(); ++number) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // validated yields the id to keep, or nothing for a line that is not 1 to 10 digits, which
        // ends the whole read.
        const auto id = storeid::validated(line);
        if (!id)
            fail(QStringLiteral("mağaza listesi %1, satır %2: mağaza numarası 1-10 rakam olmalı")
                     .arg(path)
                     .arg(number));
        // Duplicates are kept once, in first-seen order, so an id listed twice yields one entry.
        if (!stores.contains(*id))
            stores << *id;
    }
    return stores;
}

// AgeError becomes ReportFailure carrying the path, and since fail never returns, nothing follows
// the catch.
std::vector<AgeIdentity> identitiesFromFile(const QString& path) {
    try {
        return ageidentityfile::read(path);
    } catch (const AgeError& e) {
        fail(QStringLiteral("kimlik dosyası okunamadı: %1 (%2)").arg(path, e.message()));
    }
}

QString ReportJob::serverName(const RemoteLogin& login) {
    // The port is formatted by its own arg because it is numeric, e.g. user "r", host "h", port 22
    // gives "r@h:22". This string is the server's name in problem prefixes, in the table column
    // and in the JSON.
    return QStringLiteral("%1@%2:%3").arg(login.userName, login.host).arg(login.port);
}

std::unique_ptr<RemoteStore> ReportJob::connect(const RemoteLogin& server, RemoteStore::Use use) {
    // The caller's login is copied and overridden: the folder is cleared so the session enters no
    // folder, and password-only login is forced whatever the options said.
    RemoteLogin login = server;
    login.folder.clear();
    login.passwordOnly = true;
    std::unique_ptr<RemoteStore> store = newCloudStore(use);
    try {
        // m_questions answers prompts without a person, and any CloudError while connecting ends
        // the whole report.
        store->connect(login, m_questions);
    } catch (const CloudError& e) {
        fail(QStringLiteral("Buluta bağlanılamadı: ") + e.message());
    }
    return store;
}

// Servers are read one after another in m_options.servers order, and names is filled in the same
// order, so the index mergeServers stamps on each store selects that store's name.
cloudreport::Report ReportJob::run() {
    std::vector<cloudreport::Folder> servers;
    QStringList names;
    for (const RemoteLogin& login : m_options.servers) {
        names << serverName(login);
        // readServer throws on any server that cannot be reached or listed, so one bad server
        // aborts the run.
        servers.push_back(readServer(login));
    }
    cloudreport::Folder chain = cloudreport::mergeServers(std::move(servers), names);
    auto stores = std::move(chain.stores);
    // Filtering happens after merging, so a listed id that is absent on every server still
    // appears, as an empty store that judge can flag.
    if (m_options.stores)
        stores = cloudreport::onlyListed(std::move(stores), *m_options.stores);
    // Deep checks must come before judge, because judge reads the dataFault they set.
    if (m_options.deep)
        checkData(stores);
    for (auto& [id, store] : stores)
        cloudreport::judge(store, m_options.limits, m_options.now);
    return {cloudreport::sortedWorstFirst(std::move(stores)), std::move(chain.problems),
            std::move(names)};
}

cloudreport::Folder ReportJob::readServer(const RemoteLogin& login) {
    say(QStringLiteral("Buluta bağlanılıyor: %1:%2").arg(login.host).arg(login.port));
    const std::unique_ptr<RemoteStore> cloud = connect(login, RemoteStore::Use::Survey);
    // The guard disconnects on every exit, including exceptions from listing or header reads.
    const auto disconnect = qScopeGuard([&] { cloud->disconnect(); });
    cloudreport::Folder folder = listStores(*cloud);
    // Unwatched stores are removed before the header reads, so no range requests are spent on
    // them.
    std::erase_if(folder.stores, [&](const auto& store) { return !watched(store.first); });
    say(QStringLiteral("%1 mağaza bulundu, arşivler denetleniyor").arg(folder.stores.size()));
    inspectHeaders(*cloud, folder.stores);
    return folder;
}

bool ReportJob::watched(const QString& id) const {
    // With no store list, every id is watched.
    return !m_options.stores || m_options.stores->contains(id);
}

cloudreport::Folder ReportJob::listStores(RemoteStore& cloud) {
    // A configured folder, or the shared fallback folder, must be listable, and read turns a
    // refusal into ReportFailure.
    const auto read = [&](const QString& folder) {
        try {
            return cloud.list(folder);
        } catch (const CloudError& e) {
            fail(QStringLiteral("%1 klasörü okunamadı: %2").arg(folder, e.message()));
        }
    };
    // The login's root is root's on any server (the system's, or a chroot sshd requires to be
    // root's): no store's account can make the report take a server for the other layout.
    QString top = m_options.folder.value_or(QStringLiteral("/"));
    std::vector<RemoteEntry> listing;
    if (m_options.folder) {
        listing = read(top);
    } else {
        // Without a configured folder the root is only probed. A refusal leaves listing empty,
        // holdsStoreFolders then answers no, and the shared folder is tried.
        try {
            listing = cloud.list(top);
        } catch (const CloudError&) {
            // A root the account may not list is no top of stores' folders.
        }
    }
    // A slash is appended so names can be concatenated onto top, e.g. "/srv" becomes "/srv/".
    if (!top.endsWith(u'/'))
        top += u'/';
    if (cloudreport::holdsStoreFolders(listing))
        return listStoreFolders(cloud, top, listing);
    // Only when no folder was configured does the shared folder replace the root. A configured
    // folder's own listing is read as a shared folder.
    if (!m_options.folder) {
        top = slotnames::kFolder;
        listing = read(top);
    }
    cloudreport::Folder folder = cloudreport::readFolder(listing);
    // Every store in a shared folder gets the same folder, which inspectHeaders and checkData
    // prefix to each file name.
    for (auto& [id, store] : folder.stores)
        store.folder = top;
    return folder;
}

cloudreport::Folder ReportJob::listStoreFolders(RemoteStore& cloud, const QString& top,
                                                const std::vector<RemoteEntry>& listing) {
    cloudreport::StoreFolders found = cloudreport::storeFolders(top, listing);
    QStringList ids;
    QStringList paths;
    // ids and paths stay parallel so the callback's index picks the matching pair, and unwatched
    // ids are never listed.
    for (const QString& id : found.ids)
        if (watched(id)) {
            ids << id;
            paths << cloudreport::storeFolder(top, id);
        }
    cloudreport::Folder folder;
    folder.problems = std::move(found.problems);
    try {
        cloud.listFolders(
            paths,
            [&](std::size_t index, RemoteStore::FolderResult&& result) {
                const qsizetype i = qsizetype(index);
                // A store folder the server refuses to list becomes a store with folderFault. Only
                // a CloudError thrown by listFolders itself fails the report.
                cloudreport::absorb(
                    folder,
                    result.error.isEmpty()
                        ? cloudreport::readStoreFolder(ids[i], paths[i], result.entries)
                        : cloudreport::unreadableStoreFolder(ids[i], paths[i], result.error));
            },
            m_options.filesInFlight);
    } catch (const CloudError& e) {
        fail(QStringLiteral("Mağaza klasörleri okunamadı: ") + e.message());
    }
    // Problems from storeFolders and from each store's folder arrive in callback order, so they
    // are sorted again.
    folder.problems.sort();
    return folder;
}

void ReportJob::inspectHeaders(RemoteStore& cloud, std::map<QString, cloudreport::Store>& stores) {
    const QByteArray entryName = slotnames::kEntryName.toUtf8();
    try {
        // reads and targets grow in lockstep: targets[i] is the slot whose ranges are reads[i],
        // which the callback relies on.
        std::vector<RemoteStore::FileRead> reads;
        std::vector<cloudreport::SlotFile*> targets;
        for (auto& [id, store] : stores)
            for (auto& slot : store.slots) {
                if (!slot)
                    continue;
                // Empty files are judged at once with no data, rather than by requesting
                // zero-length ranges.
                if (slot->size == 0) {
                    if (slot->encrypted())
                        slot->sealedFinding = encryptedinspect::inspect(0, {});
                    else
                        slot->finding = archiveinspect::inspect(0, {}, {}, entryName);
                    continue;
                }
                const QString path = store.folder + slot->fileName(id);
                if (slot->encrypted()) {
                    // An encrypted copy needs one head range, capped at kHeadBytes, so a smaller
                    // file is read whole.
                    reads.push_back({path,
                                     {{0, quint32(std::min<quint64>(
                                              slot->size, encryptedinspect::kHeadBytes))}}});
                } else {
                    // A plain archive gets a head range and a tail range ending at the file's end.
                    // With both caps above a 100-byte file, both ranges read bytes 0 to 100.
                    const quint32 head =
                        quint32(std::min<quint64>(slot->size, archiveinspect::kHeadBytes));
                    const quint32 tail =
                        quint32(std::min<quint64>(slot->size, archiveinspect::kTailBytes));
                    reads.push_back({path, {{0, head}, {slot->size - tail, tail}}});
                }
                targets.push_back(&*slot);
            }
        cloud.readRanges(
            reads,
            [&](std::size_t index, RemoteStore::FileResult&& result) {
                cloudreport::SlotFile& slot = *targets[index];
                // A failed read marks only that slot and leaves its finding unset, so headersSound
                // is false and checkData later skips it.
                if (!result.error.isEmpty()) {
                    slot.dataFault = QStringLiteral("okunamadı: ") + result.error;
                    return;
                }
                // pieces follow the order of the requested ranges: pieces[0] is the head and
                // pieces[1] the tail.
                if (slot.encrypted())
                    slot.sealedFinding = encryptedinspect::inspect(slot.size, result.pieces[0]);
                else
                    slot.finding = archiveinspect::inspect(slot.size, result.pieces[0],
                                                           result.pieces[1], entryName);
            },
            m_options.filesInFlight);
    } catch (const CloudError& e) {
        fail(QStringLiteral("Arşivler okunamadı: ") + e.message());
    }
}

void ReportJob::checkData(std::map<QString, cloudreport::Store>& stores) {
    // A connection to each server, opened for its first archive.
    std::vector<std::unique_ptr<RemoteStore>> clouds(m_options.servers.size());
    // Opened connections are closed on every exit, including a ReportFailure raised in the middle
    // of the loop.
    const auto disconnect = qScopeGuard([&] {
        for (const auto& cloud : clouds)
            if (cloud)
                cloud->disconnect();
    });
    // Extracted data is discarded; only whether each archive extracts matters.
    QFile sink(QStringLiteral("/dev/null"));
    if (!sink.open(QIODevice::WriteOnly))
        fail(QStringLiteral("/dev/null açılamadı: ") + sink.errorString());
    int keyless = 0;
    for (auto& [id, store] : stores)
        for (auto& slot : store.slots) {
            // Absent slots and slots whose header check failed or never ran are skipped; judge
            // already reports damaged headers.
            if (!slot || !slot->headersSound())
                continue;
            if (slot->encrypted() && m_options.identities.empty()) {
                ++keyless;
                continue;
            }
            // mergeServers set store.server on every store that has slots. A store added only by
            // onlyListed has no slots and never reaches this line.
            std::unique_ptr<RemoteStore>& cloud = clouds.at(std::size_t(store.server.value()));
            // Each server is connected lazily, once, on its first archive.
            if (!cloud)
                cloud =
                    connect(m_options.servers[std::size_t(*store.server)], RemoteStore::Use::Files);
            const QString name = slot->fileName(id);
            say(QStringLiteral("İndiriliyor: ") + name);
            // Each download gets its own temporary file, deleted at the end of the iteration.
            QTemporaryFile copy;
            if (!copy.open())
                fail(QStringLiteral("geçici dosya açılamadı: ") + copy.errorString());
            try {
                cloud->get(store.folder + name, copy, {});
            } catch (const CloudError& e) {
                // While the connection is still up, a failed download is that slot's fault and the
                // loop continues. A lost connection ends the report.
                if (!cloud->connected())
                    fail(QStringLiteral("Arşiv indirilemedi: %1: %2").arg(name, e.message()));
                slot->dataFault = QStringLiteral("indirilemedi: ") + e.message();
                continue;
            }
            if (!copy.seek(0))
                fail(QStringLiteral("geçici dosya okunamadı: ") + copy.errorString());
            try {
                if (slot->encrypted())
                    checkEncrypted(copy, m_options.identities, sink, name);
                else
                    extractOnlyEntry(copy, slotnames::kEntryName, sink, name);
            } catch (const ReportFailure&) {
                // ReportFailure from temporary-file errors inside checkEncrypted is rethrown
                // first, so the catch below does not turn it into an archive verdict.
                throw;
            } catch (const std::exception& e) {
                // Whatever stops one archive's check is that archive's verdict, not the report's.
                slot->dataFault = QString::fromUtf8(e.what());
            }
        }
    // Encrypted copies skipped for lack of identities are counted and reported once, rather than
    // once per file.
    if (keyless > 0)
        say(QStringLiteral("Not: %1 şifreli arşivin verisi denetlenmedi, yalnızca anahtarsız "
                           "denetlendi: şifreli arşivleri çözüp denetlemek için --kimlik gerekir.")
                .arg(keyless));
}
