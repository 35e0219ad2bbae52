/*
 * Classifies server listings into stores without any I/O. holdsStoreFolders decides the layout,
 * and storeFolders and readStoreFolder turn a per-store layout into stores and problems. absorb
 * gathers these per-folder results, and mergeServers folds every server's result into one chain,
 * keeping one copy per store. Names with unprintable characters become problems and are never
 * taken as store folders or files.
 */
#include "tools/qdbulutrapor/store_folders.h"

#include "cloud/slot_names.h"
#include "cloud/store_identifier.h"
#include "common/printable_text.h"

#include <algorithm>
#include <map>
#include <utility>

namespace cloudreport {

namespace {

QString unprintable(const QString& path) {
    return QStringLiteral("adında basılamaz karakter olan dosya %1").arg(path);
}

bool isPrintable(const QString& name) {
    // A name is printable when printableText leaves it unchanged.
    return printableText(name) == name;
}

// The store whose copy is newer; the earlier one when neither is.
bool newer(const Store& candidate, const Store& held) {
    const SlotFile* a = candidate.newest();
    const SlotFile* b = held.newest();
    // A candidate with no copy is never newer, and any copy beats a held store with none. On equal
    // times the held store stays, which keeps the earlier server.
    return a && (!b || a->modified > b->modified);
}

} // namespace

bool holdsStoreFolders(const std::vector<RemoteEntry>& listing) {
    bool storeFolder = false;
    for (const RemoteEntry& item : listing) {
        // One printable slot file at this level marks the folder as shared, whatever directories
        // it also holds.
        if (!item.isDirectory && isPrintable(item.name) && slotnames::match(item.name))
            return false;
        storeFolder = storeFolder || (item.isDirectory && storeid::validated(item.name));
    }
    return storeFolder;
}

StoreFolders storeFolders(const QString& top, const std::vector<RemoteEntry>& listing) {
    StoreFolders folders;
    for (const RemoteEntry& item : listing) {
        if (!isPrintable(item.name))
            folders.problems << unprintable(top + item.name);
        else if (item.isDirectory && storeid::validated(item.name))
            folders.ids << item.name;
        else
            folders.problems << QStringLiteral("mağaza klasörü olmayan ad %1").arg(top + item.name);
    }
    // Digit ids sort by numeric value, shorter first and then lexically, so "9" comes before "10".
    std::sort(folders.ids.begin(), folders.ids.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    folders.problems.sort();
    return folders;
}

QString storeFolder(const QString& top, const QString& id) {
    return top + id + slotnames::kFolder;
}

Folder readStoreFolder(const QString& id, const QString& path,
                       const std::vector<RemoteEntry>& listing) {
    std::vector<RemoteEntry> own;
    QStringList problems;
    for (const RemoteEntry& item : listing) {
        if (!isPrintable(item.name)) {
            problems << unprintable(path + item.name);
            continue;
        }
        const auto match = slotnames::match(item.name);
        // Another store's slot file is a problem only. Directories and names that are not slot
        // files still pass to readFolder, which ignores them.
        if (!item.isDirectory && match && match->storeId != id) {
            problems << QStringLiteral("başka mağazanın dosyası %1").arg(path + item.name);
            continue;
        }
        own.push_back(item);
    }
    Folder folder = readFolder(own);
    // operator[] creates the store even when the folder holds no file, so an account without
    // copies still shows up.
    Store& store = folder.stores[id];
    store.id = id;
    store.folder = path;
    folder.problems = std::move(problems);
    folder.problems.sort();
    return folder;
}

Folder unreadableStoreFolder(const QString& id, const QString& path, const QString& error) {
    Folder folder;
    Store& store = folder.stores[id];
    store.id = id;
    store.folder = path;
    store.folderFault = error;
    return folder;
}

void absorb(Folder& into, Folder&& from) {
    // std::map::merge leaves in from any key already present in into. The callers' folders give
    // distinct ids, so nothing stays behind.
    into.stores.merge(from.stores);
    into.problems += from.problems;
}

Folder mergeServers(std::vector<Folder> servers, const QStringList& names) {
    const bool several = names.size() > 1;
    std::map<QString, std::vector<Store>> found;
    Folder chain;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        for (auto& [id, store] : servers[i].stores) {
            // The server index is stamped before the move, and checkData and the renderers later
            // use it to find the server's login and name.
            store.server = int(i);
            found[id].push_back(std::move(store));
        }
        for (const QString& problem : servers[i].problems)
            chain.problems << (several ? names.value(qsizetype(i)) + QStringLiteral(": ") + problem
                                       : problem);
    }
    for (auto& [id, copies] : found) {
        std::size_t counted = 0;
        // The first server's copy is the default, and a later one replaces it only when strictly
        // newer.
        for (std::size_t i = 1; i < copies.size(); ++i)
            if (newer(copies[i], copies[counted]))
                counted = i;
        Store store = std::move(copies[counted]);
        for (std::size_t i = 0; i < copies.size(); ++i)
            if (i != counted)
                store.otherServers << names.value(*copies[i].server);
        chain.stores[id] = std::move(store);
    }
    chain.problems.sort();
    return chain;
}

} // namespace cloudreport
