#pragma once

#include "cloud/remote_store.h"
#include "tools/qdbulutrapor/store_report.h"

#include <QString>
#include <QStringList>
#include <vector>

// Where the stores' files lie on each server, and which server's copy of a store counts when
// the chain has several. No I/O.
//
// A server holds every store's files in one folder (one shared account), or a folder per store
// under a top folder (an account per store, chrooted in <top>/<id>/, sees /var/sftp/; the
// report's account is chrooted at the top: docs/cloud-server.md).
namespace cloudreport {

// The listed folder is the top of a folder per store: it holds a folder named as a store id and
// no store's file. A shared folder's own files keep it shared whatever folders a store made
// there.
bool holdsStoreFolders(const std::vector<RemoteEntry>& listing);

// The top folder's stores, by id, and its names that are no store's folder (a problem of the
// folder each, named with its path).
struct StoreFolders {
    QStringList ids;
    QStringList problems;
};
StoreFolders storeFolders(const QString& top, const std::vector<RemoteEntry>& listing);
// Where store id's files lie under top: <top>/<id>/var/sftp/.
QString storeFolder(const QString& top, const QString& id);

// One store's own folder at path: the store (even without a file: its account exists) with its
// files as readFolder reads them. A file named for another store is that folder's problem and
// no store's copy: the store's account may write any name into its own folder.
Folder readStoreFolder(const QString& id, const QString& path,
                       const std::vector<RemoteEntry>& listing);
// A store's folder the server refused to list: the store, its copies unknown.
Folder unreadableStoreFolder(const QString& id, const QString& path, const QString& error);
// Adds from's stores and problems to into's (the stores of distinct folders).
void absorb(Folder& into, Folder&& from);

// The chain's stores over each server's folder, in the order of names. A store found on several
// servers counts the files of the one holding its newest copy (the first given, when none is
// newer) and names the others; with several servers each problem of a folder names its server.
Folder mergeServers(std::vector<Folder> servers, const QStringList& names);

} // namespace cloudreport
