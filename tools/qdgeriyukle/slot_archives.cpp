/*
 * Picks the store's slot archives out of a folder listing and orders them for the restore: newest
 * modification first, then encrypted before plain, then lower slot first.
 */
#include "tools/qdgeriyukle/slot_archives.h"

#include <algorithm>

std::vector<CloudArchive> slotArchives(const std::vector<RemoteEntry>& entries,
                                       const QString& storeId) {
    std::vector<CloudArchive> archives;
    for (const RemoteEntry& entry : entries) {
        if (entry.isDirectory)
            continue;
        const auto found = slotnames::match(entry.name);
        // Skips names that match no slot archive, leftovers and other stores' archives.
        if (!found || found->leftover || found->storeId != storeId)
            continue;
        archives.push_back({slotnames::remotePath(storeId, found->slot, found->form), found->slot,
                            found->form, entry.size, entry.modified});
    }
    std::sort(archives.begin(), archives.end(), [](const CloudArchive& a, const CloudArchive& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        // a.encrypted() is true only when a is the encrypted one of the two forms, so that form
        // sorts first.
        if (a.form != b.form)
            return a.encrypted();
        return a.slot < b.slot;
    });
    return archives;
}
