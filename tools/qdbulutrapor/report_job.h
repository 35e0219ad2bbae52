#pragma once

#include "cloud/age/age_keys.h"
#include "cloud/remote_store.h"
#include "tools/qdbulutrapor/store_report.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The report could not be made (no connection, unreadable settings, an unreadable folder); the
// message is the operator's text.
class ReportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The BULUT keys of a store's settings file; known_hosts beside it. Raises ReportFailure.
RemoteLogin loginFromSettings(const QString& settingsFile);
// The first line of a password file. Raises ReportFailure.
QString passwordFromFile(const QString& path);
// Store ids, one a line; blank lines and lines starting with '#' are skipped. Raises
// ReportFailure naming the line of an id that is not 1 to 10 digits.
QStringList storesFromFile(const QString& path);
// The age identities of an identity file (age-keygen's form). Raises ReportFailure.
std::vector<AgeIdentity> identitiesFromFile(const QString& path);

// Reads each server's folders, checks every archive's headers with pipelined reads (and with
// deep, downloads each and checks its data) and judges each store over all the servers.
class ReportJob {
public:
    struct Options {
        // One login per server, in the order given; password only, whatever it says; the report
        // enters no folder at login.
        std::vector<RemoteLogin> servers;
        // The folder read on every server; nullopt: the stores' folders at the login's root when
        // it holds them (an account per store), else the shared folder /var/sftp/.
        std::optional<QString> folder;
        // Only these stores, when set.
        std::optional<QStringList> stores;
        cloudreport::Limits limits;
        bool deep = false;
        // With deep, encrypted copies are decrypted with these; without any, they get only the
        // check their key is not needed for.
        std::vector<AgeIdentity> identities;
        int filesInFlight = RemoteStore::kDefaultFilesInFlight;
        QDateTime now;
    };

    explicit ReportJob(Options options) : m_options(std::move(options)) {}

    // Progress lines for a person (standard error); never a secret.
    std::function<void(const QString&)> say = [](const QString&) {};

    // The stores, worst first, and the folders' problems. Raises ReportFailure, also when any
    // one server cannot be read.
    cloudreport::Report run();

    // How the report names a server: account@host:port.
    static QString serverName(const RemoteLogin& login);

private:
    // A store of the given use, connected to the server; raises ReportFailure.
    std::unique_ptr<RemoteStore> connect(const RemoteLogin& login, RemoteStore::Use use);
    // One server's stores (the listed ones, when a list is given) with their headers checked.
    cloudreport::Folder readServer(const RemoteLogin& login);
    // The server's stores as its folders hold them, in either layout.
    cloudreport::Folder listStores(RemoteStore& cloud);
    // Every store's own folder under top, listed pipelined.
    cloudreport::Folder listStoreFolders(RemoteStore& cloud, const QString& top,
                                         const std::vector<RemoteEntry>& listing);
    bool watched(const QString& id) const;
    // The header check of every slot file, all pipelined: a head and a tail read of each plain
    // archive, a head read of each encrypted copy.
    void inspectHeaders(RemoteStore& cloud, std::map<QString, cloudreport::Store>& stores);
    // --derin: each archive whose headers are sound is downloaded from its server (an encrypted
    // one decrypted, with the identities) and its data checked.
    void checkData(std::map<QString, cloudreport::Store>& stores);

    Options m_options;
    // Nobody sits at a report: a refused login is final.
    UnattendedLogin m_questions;
};
