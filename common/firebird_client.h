#pragma once

#include "common/shared_library.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <ibase.h>
#include <locale.h>
#include <memory>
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
    Error(const std::string& what, std::vector<ISC_STATUS> codes)
        : std::runtime_error(what), m_codes(std::move(codes)) {}

    // Whether the library's status vector held this error code (isc_network_error, ...).
    bool has(ISC_STATUS code) const;

private:
    std::vector<ISC_STATUS> m_codes;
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
    decltype(&::isc_dsql_describe) dsql_describe = nullptr;
    decltype(&::isc_dsql_execute2) dsql_execute2 = nullptr;
    decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
    decltype(&::isc_dsql_sql_info) dsql_sql_info = nullptr;
    decltype(&::isc_rollback_retaining) rollback_retaining = nullptr;
    decltype(&::isc_open_blob2) open_blob2 = nullptr;
    decltype(&::isc_create_blob2) create_blob2 = nullptr;
    decltype(&::isc_get_segment) get_segment = nullptr;
    decltype(&::isc_put_segment) put_segment = nullptr;
    decltype(&::isc_close_blob) close_blob = nullptr;
    decltype(&::isc_cancel_blob) cancel_blob = nullptr;
    decltype(&::fb_interpret) interpret = nullptr;
    decltype(&::isc_sqlcode) sqlcode = nullptr;
    decltype(&::isc_sql_interprete) sql_interprete = nullptr;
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
    // isc_sql_interprete text when the SQL code is neither 0 nor -999; a line already there is
    // not repeated.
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
void releaseBlob(const Client& client, isc_blob_handle* handle) noexcept;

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

class Transaction;

// A database attachment (isc_attach_database .. isc_detach_database).
class Attachment {
public:
    Attachment(const Client& client, const QByteArray& database, const QByteArray& parameters);

    void detach();

    // The whole content of a BLOB.
    QByteArray readBlob(Transaction& transaction, const ISC_QUAD& id);
    // A new BLOB holding `bytes`, to be bound as a parameter in the same transaction.
    ISC_QUAD createBlob(Transaction& transaction, QByteArrayView bytes);

private:
    friend class Transaction;
    friend class Statement;
    Handle<isc_db_handle, releaseAttachment> m_handle;
};

// A transaction on one attachment; rolled back quietly when still active at destruction.
class Transaction {
public:
    Transaction(Attachment& attachment, const QByteArray& parameters);

    void commitRetaining();
    void commit();
    void rollback();

private:
    friend class Attachment;
    friend class Statement;
    Handle<isc_tr_handle, releaseTransaction> m_handle;
};

// A column or parameter as the server describes it. sqlType is SQL_TEXT, SQL_TIMESTAMP, ...
// (null flag bit removed); for text the sub type is the character set, for a BLOB its sub type
// (1: text). Scale is that of NUMERIC/DECIMAL (-2: hundredths), length the size in bytes.
struct ParameterType {
    short sqlType = 0;
    short subType = 0;
    short scale = 0;
    short length = 0;
    bool nullable = true;
};

// An output column: its type, the alias it has in the result and, when it comes straight from a
// table, the table and the table's column name (both empty for an expression).
struct Column {
    ParameterType type;
    QByteArray name;
    QByteArray field;
    QByteArray relation;
};

// The values of a column of the current row (views are valid until the next fetch) and of a
// parameter to bind.
struct Null {};
// SMALLINT, INTEGER, BIGINT and the NUMERIC/DECIMAL values stored in them: value × 10^scale.
struct Scaled {
    qint64 value = 0;
    short scale = 0;
};
struct Date {
    ISC_DATE days = 0; // since 1858-11-17
};
struct Time {
    ISC_TIME ticks = 0; // ten-thousandths of a second since midnight
};
// Text in the connection's character set, CHAR padding included.
struct Text {
    QByteArrayView bytes;
};
struct BlobId {
    ISC_QUAD id{};
    short subType = 0;
};
// FLOAT comes as float (its shortest text is that of the float), DOUBLE PRECISION as double.
using Value =
    std::variant<Null, Scaled, double, bool, Text, Date, Time, ISC_TIMESTAMP, BlobId, float>;

// The content of a BLOB parameter; the statement creates the BLOB in the executing transaction.
struct BlobData {
    QByteArray bytes;
};
// Text in the connection's character set, a timestamp, or a typed value; the server converts
// each to the parameter's type (text to a number or date, say).
using ParameterValue =
    std::variant<QByteArray, ISC_TIMESTAMP, Null, qint64, double, bool, Date, Time, BlobData>;

// Firebird's form of a local date and time (days since 1858-11-17, ten-thousandths of a second).
ISC_TIMESTAMP toTimestamp(const QDateTime& local);

// A prepared SQL statement (dialect 3) with its input parameters and output columns; dropped
// quietly at destruction. Text with a NUL byte or longer than 65,535 bytes is refused (Error)
// before it reaches the server, which would run only a part of it.
class Statement {
public:
    Statement(Attachment& attachment, Transaction& transaction, const QByteArray& sql);

    const std::vector<ParameterType>& parameters() const { return m_parameters; }
    const std::vector<Column>& columns() const { return m_columns; }
    // A SELECT: open() and fetch() its rows. Anything else is run by execute().
    bool isQuery() const { return m_isQuery; }

    // Runs a statement that is no query; one value per parameter. The output of EXECUTE
    // PROCEDURE or of RETURNING, when it has any, becomes the current row.
    void execute(Transaction& transaction, const std::vector<ParameterValue>& values);
    // Opens the cursor of a query, one value per parameter.
    void open(Transaction& transaction, const std::vector<ParameterValue>& values);
    // The next row, false after the last one (the cursor stays open until close()).
    bool fetch();
    void close();
    bool isOpen() const { return m_open; }

    // Column i of the current row.
    Value value(std::size_t i) const { return value(row().data(), i); }
    // The current row's bytes, values and null flags: a copy of them is read by value(copy, i)
    // after later fetches (views into the copy).
    QByteArrayView row() const { return {m_row.data(), qsizetype(m_row.size())}; }
    Value value(const char* row, std::size_t i) const;
    // Rows the last execute() inserted, updated or deleted.
    qint64 affectedRows();

private:
    void run(Transaction& transaction, const std::vector<ParameterValue>& values, XSQLDA* out);

    Attachment* m_attachment;
    Handle<isc_stmt_handle, releaseStatement> m_handle;
    std::vector<ParameterType> m_parameters;
    std::vector<Column> m_columns;
    bool m_isQuery = false;
    bool m_open = false;
    std::unique_ptr<XSQLDA, void (*)(void*)> m_out;
    std::vector<char> m_row;
};

} // namespace firebird
