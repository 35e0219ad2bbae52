#pragma once

#include "common/shared_library.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <ibase.h>
#include <locale.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The Firebird client library (libfbclient), bound at run time, and one move-only class per
// handle of its C API.
//
// Errors: every call that the library refuses raises firebird::Error, whose message holds the
// library's own texts for the status vector; a library that cannot be loaded raises
// firebird::LoadError naming every file that was tried. Destructors release quietly.
namespace firebird {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoadError : public Error {
public:
    using Error::Error;
};

// Where the client library is looked for: a libfbclient.so that lies in the working directory,
// otherwise the system's library by its soname.
struct LibraryLocation {
    static constexpr const char* kSystemLibrary = "libfbclient.so.2";

    QString workingDirectory;
    std::string systemLibrary = kSystemLibrary;
};

// The entry points we use, with the prototypes of ibase.h.
struct Api {
    decltype(&::isc_service_attach) service_attach = nullptr;
    decltype(&::isc_service_start) service_start = nullptr;
    decltype(&::isc_service_query) service_query = nullptr;
    decltype(&::isc_service_detach) service_detach = nullptr;
    decltype(&::isc_attach_database) attach_database = nullptr;
    decltype(&::isc_detach_database) detach_database = nullptr;
    decltype(&::isc_start_multiple) start_multiple = nullptr;
    decltype(&::isc_commit_retaining) commit_retaining = nullptr;
    decltype(&::isc_commit_transaction) commit_transaction = nullptr;
    decltype(&::isc_rollback_transaction) rollback_transaction = nullptr;
    decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
    decltype(&::isc_dsql_prepare) dsql_prepare = nullptr;
    decltype(&::isc_dsql_describe_bind) dsql_describe_bind = nullptr;
    decltype(&::isc_dsql_execute) dsql_execute = nullptr;
    decltype(&::isc_dsql_free_statement) dsql_free_statement = nullptr;
    decltype(&::fb_interpret) interpret = nullptr;
    decltype(&::isc_sqlcode) sqlcode = nullptr;
    decltype(&::isc_sql_interprete) sql_interprete = nullptr;
    decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
};

using Status = ISC_STATUS_ARRAY;

// The library reads its configuration with the C library's case mapping: under a Turkish
// LC_CTYPE "i" does not upper-case to "I" and plugins.conf is refused. Every call into it runs
// in the classic locale, for this thread only.
class ClassicLocale {
public:
    ClassicLocale();
    ~ClassicLocale();
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    locale_t m_previous;
};

class Client {
public:
    // The process's client library. The first successful call loads it from `where`; it then
    // stays loaded until the process ends and later calls return it whatever `where` says.
    static const Client& load(const LibraryLocation& where);

    const std::string& file() const { return m_file; }
    const Api& api() const { return m_api; }

    // The texts of a status vector, one per line: every message fb_interpret yields, then the
    // isc_sql_interprete text when the SQL code is neither 0 nor -999.
    QString statusText(const ISC_STATUS* status) const;
    // Raises Error with statusText() when the status holds an error.
    void check(const ISC_STATUS* status) const;

    // Calls one entry point with a fresh status vector, in the classic locale, and raises Error
    // when the library refused: client.call(&Api::commit_transaction, &handle).
    template <typename Entry, typename... Args> void call(Entry Api::*entry, Args... args) const {
        Status status{};
        {
            const ClassicLocale classic;
            (m_api.*entry)(status, args...);
        }
        check(status);
    }
    // The same for releasing a handle at destruction: a failure leaves nothing to report.
    template <typename Entry, typename... Args>
    void callQuietly(Entry Api::*entry, Args... args) const noexcept {
        Status status{};
        const ClassicLocale classic;
        (m_api.*entry)(status, args...);
    }

private:
    Client(SharedLibrary library, std::string file);

    SharedLibrary m_library;
    std::string m_file;
    Api m_api;
};

// The move-only owner of one handle of the library. Release frees it quietly at destruction;
// an owner that frees it with a checked call (a detach, a commit) calls forget() afterwards.
template <typename T, void (*Release)(const Client&, T*) noexcept> class Handle {
public:
    explicit Handle(const Client& client) : m_client(&client) {}
    Handle(Handle&& other) noexcept
        : m_client(other.m_client), m_handle(std::exchange(other.m_handle, 0)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle)
            Release(*m_client, &m_handle);
    }

    const Client& client() const { return *m_client; }
    // Where the library reads and writes the handle.
    T* address() { return &m_handle; }
    void forget() { m_handle = 0; }

private:
    const Client* m_client;
    T m_handle = 0;
};

void releaseService(const Client& client, isc_svc_handle* handle) noexcept;
void releaseAttachment(const Client& client, isc_db_handle* handle) noexcept;
// Rolls back a transaction that is still active.
void releaseTransaction(const Client& client, isc_tr_handle* handle) noexcept;
void releaseStatement(const Client& client, isc_stmt_handle* handle) noexcept;

// A connection to a server's service manager (isc_service_attach .. isc_service_detach).
class ServiceConnection {
public:
    ServiceConnection(const Client& client, const QByteArray& serviceName,
                      const QByteArray& parameters);

    void start(const QByteArray& request);
    // One isc_service_query; the reply fills `reply` (at most 65,535 bytes).
    void query(const QByteArray& send, const QByteArray& items, QByteArray& reply);
    void detach();

private:
    Handle<isc_svc_handle, releaseService> m_handle;
};

// A database attachment (isc_attach_database .. isc_detach_database).
class Attachment {
public:
    Attachment(const Client& client, const QByteArray& database, const QByteArray& parameters);

    void detach();

private:
    friend class Transaction;
    friend class Statement;
    friend class IntegerQuery;
    Handle<isc_db_handle, releaseAttachment> m_handle;
};

// A transaction on one attachment; rolled back quietly when still active at destruction.
class Transaction {
public:
    Transaction(Attachment& attachment, const QByteArray& parameters);

    void commitRetaining();
    void commit();

private:
    friend class Statement;
    friend class IntegerQuery;
    Handle<isc_tr_handle, releaseTransaction> m_handle;
};

// An input parameter as the server describes it: SQL_TEXT, SQL_TIMESTAMP, ... (null flag bit
// removed); for text the sub type is the character set.
struct ParameterType {
    short sqlType = 0;
    short subType = 0;
};

// Text in the connection's character set, or a timestamp.
using ParameterValue = std::variant<QByteArray, ISC_TIMESTAMP>;

// Firebird's form of a local date and time (days since 1858-11-17, ten-thousandths of a second).
ISC_TIMESTAMP toTimestamp(const QDateTime& local);

// A prepared SQL statement with input parameters (dialect 3); dropped quietly at destruction.
class Statement {
public:
    Statement(Attachment& attachment, Transaction& transaction, const QByteArray& sql);

    const std::vector<ParameterType>& parameters() const { return m_parameters; }
    // One value per parameter; the server converts each to the parameter's type.
    void execute(Transaction& transaction, const std::vector<ParameterValue>& values);

private:
    Handle<isc_stmt_handle, releaseStatement> m_handle;
    std::vector<ParameterType> m_parameters;
};

} // namespace firebird
