#include "common/firebird_client.h"

#include <QFileInfo>
#include <array>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <mutex>
#include <utility>

namespace firebird {

namespace {

template <typename Fn>
void bind(const SharedLibrary& library, const std::string& file, const char* name, Fn*& target) {
    target = library.function<Fn>(name);
    if (!target)
        throw LoadError(file + ": no function " + name + " in this Firebird client library");
}

Api bindApi(const SharedLibrary& library, const std::string& file) {
    Api api;
    bind(library, file, "isc_service_attach", api.service_attach);
    bind(library, file, "isc_service_start", api.service_start);
    bind(library, file, "isc_service_query", api.service_query);
    bind(library, file, "isc_service_detach", api.service_detach);
    bind(library, file, "isc_attach_database", api.attach_database);
    bind(library, file, "isc_detach_database", api.detach_database);
    bind(library, file, "isc_start_multiple", api.start_multiple);
    bind(library, file, "isc_commit_retaining", api.commit_retaining);
    bind(library, file, "isc_commit_transaction", api.commit_transaction);
    bind(library, file, "isc_rollback_transaction", api.rollback_transaction);
    bind(library, file, "isc_dsql_allocate_statement", api.dsql_allocate_statement);
    bind(library, file, "isc_dsql_prepare", api.dsql_prepare);
    bind(library, file, "isc_dsql_describe_bind", api.dsql_describe_bind);
    bind(library, file, "isc_dsql_execute", api.dsql_execute);
    bind(library, file, "isc_dsql_free_statement", api.dsql_free_statement);
    bind(library, file, "fb_interpret", api.interpret);
    bind(library, file, "isc_sqlcode", api.sqlcode);
    bind(library, file, "isc_sql_interprete", api.sql_interprete);
    bind(library, file, "isc_dsql_fetch", api.dsql_fetch);
    return api;
}

locale_t classicLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

unsigned short shortLength(const QByteArray& bytes) {
    return static_cast<unsigned short>(std::min<qsizetype>(bytes.size(), 0xFFFF));
}

// An XSQLDA with room for n variables; the client library fills and reads it in place.
using Sqlda = std::unique_ptr<XSQLDA, decltype(&std::free)>;

Sqlda makeSqlda(short n) {
    const short room = std::max<short>(n, 1);
    Sqlda sqlda(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(room))), &std::free);
    if (!sqlda)
        throw std::bad_alloc();
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = room;
    return sqlda;
}

} // namespace

ClassicLocale::ClassicLocale() : m_previous(uselocale(classicLocale())) {}

ClassicLocale::~ClassicLocale() {
    uselocale(m_previous);
}

// ---- Client ----

Client::Client(SharedLibrary library, std::string file)
    : m_library(std::move(library)), m_file(std::move(file)), m_api(bindApi(m_library, m_file)) {}

const Client& Client::load(const LibraryLocation& where) {
    static std::mutex mutex;
    // Never freed: the library stays loaded until the process ends.
    static const Client* loaded = nullptr;
    const std::lock_guard lock(mutex);
    if (loaded)
        return *loaded;

    const std::string local =
        QFile::encodeName(where.workingDirectory + QStringLiteral("/libfbclient.so")).toStdString();
    const bool localPresent = QFileInfo::exists(QFile::decodeName(local.c_str()));
    std::string file = localPresent ? local : where.systemLibrary;
    SharedLibrary library = SharedLibrary::open(file);
    if (!library.isLoaded()) {
        const std::string tried = localPresent ? file : local + " (not present), " + file;
        throw LoadError("Firebird client library could not be loaded; tried " + tried + ": " +
                        library.error());
    }
    loaded = new Client(std::move(library), std::move(file));
    return *loaded;
}

QString Client::statusText(const ISC_STATUS* status) const {
    QStringList lines;
    std::array<char, 1024> buffer{};
    const ISC_STATUS* cursor = status;
    const ClassicLocale classic;
    while (m_api.interpret(buffer.data(), buffer.size(), &cursor) > 0)
        lines << QString::fromLocal8Bit(buffer.data());
    const ISC_LONG code = m_api.sqlcode(status);
    if (code != 0 && code != -999) {
        buffer.fill(0);
        m_api.sql_interprete(static_cast<short>(code), buffer.data(),
                             static_cast<short>(buffer.size()));
        lines << QString::fromLocal8Bit(buffer.data());
    }
    return lines.join(u'\n');
}

void Client::check(const ISC_STATUS* status) const {
    if (failed(status))
        throw Error(statusText(status).toStdString());
}

void releaseService(const Client& client, isc_svc_handle* handle) noexcept {
    client.callQuietly(&Api::service_detach, handle);
}

void releaseAttachment(const Client& client, isc_db_handle* handle) noexcept {
    client.callQuietly(&Api::detach_database, handle);
}

void releaseTransaction(const Client& client, isc_tr_handle* handle) noexcept {
    client.callQuietly(&Api::rollback_transaction, handle);
}

void releaseStatement(const Client& client, isc_stmt_handle* handle) noexcept {
    client.callQuietly(&Api::dsql_free_statement, handle, DSQL_drop);
}

// ---- ServiceConnection ----

ServiceConnection::ServiceConnection(const Client& client, const QByteArray& serviceName,
                                     const QByteArray& parameters)
    : m_handle(client) {
    client.call(&Api::service_attach, shortLength(serviceName), serviceName.constData(),
                m_handle.address(), shortLength(parameters), parameters.constData());
}

void ServiceConnection::start(const QByteArray& request) {
    m_handle.client().call(&Api::service_start, m_handle.address(), nullptr, shortLength(request),
                           request.constData());
}

void ServiceConnection::query(const QByteArray& send, const QByteArray& items, QByteArray& reply) {
    m_handle.client().call(&Api::service_query, m_handle.address(), nullptr, shortLength(send),
                           send.constData(), shortLength(items), items.constData(),
                           shortLength(reply), reply.data());
}

void ServiceConnection::detach() {
    m_handle.client().call(&Api::service_detach, m_handle.address());
    m_handle.forget();
}

// ---- Attachment ----

Attachment::Attachment(const Client& client, const QByteArray& database,
                       const QByteArray& parameters)
    : m_handle(client) {
    client.call(&Api::attach_database, static_cast<short>(shortLength(database)),
                database.constData(), m_handle.address(),
                static_cast<short>(shortLength(parameters)), parameters.constData());
}

void Attachment::detach() {
    m_handle.client().call(&Api::detach_database, m_handle.address());
    m_handle.forget();
}

// ---- Transaction ----

namespace {
// The transaction existence block of isc_start_multiple, as the API documents it.
struct TransactionExistenceBlock {
    isc_db_handle* database;
    long parametersLength;
    const char* parameters;
};
} // namespace

Transaction::Transaction(Attachment& attachment, const QByteArray& parameters)
    : m_handle(attachment.m_handle.client()) {
    TransactionExistenceBlock teb{attachment.m_handle.address(),
                                  static_cast<long>(parameters.size()), parameters.constData()};
    m_handle.client().call(&Api::start_multiple, m_handle.address(), 1, &teb);
}

void Transaction::commitRetaining() {
    m_handle.client().call(&Api::commit_retaining, m_handle.address());
}

void Transaction::commit() {
    m_handle.client().call(&Api::commit_transaction, m_handle.address());
    m_handle.forget();
}

ISC_TIMESTAMP toTimestamp(const QDateTime& local) {
    // Julian day 2400001 is 1858-11-17, day 0 of Firebird's dates.
    constexpr qint64 kFirebirdEpoch = 2400001;
    return {static_cast<ISC_DATE>(local.date().toJulianDay() - kFirebirdEpoch),
            static_cast<ISC_TIME>(local.time().msecsSinceStartOfDay()) * 10u};
}

// ---- Statement ----

Statement::Statement(Attachment& attachment, Transaction& transaction, const QByteArray& sql)
    : m_handle(attachment.m_handle.client()) {
    const Client& client = m_handle.client();
    client.call(&Api::dsql_allocate_statement, attachment.m_handle.address(), m_handle.address());
    client.call(&Api::dsql_prepare, transaction.m_handle.address(), m_handle.address(),
                shortLength(sql), sql.constData(), SQL_DIALECT_V6, nullptr);

    Sqlda in = makeSqlda(1);
    client.call(&Api::dsql_describe_bind, m_handle.address(), SQLDA_VERSION1, in.get());
    if (in->sqld > in->sqln) {
        in = makeSqlda(in->sqld);
        client.call(&Api::dsql_describe_bind, m_handle.address(), SQLDA_VERSION1, in.get());
    }
    for (short i = 0; i < in->sqld; ++i) {
        const XSQLVAR& var = in->sqlvar[i];
        m_parameters.push_back({static_cast<short>(var.sqltype & ~1), var.sqlsubtype});
    }
}

void Statement::execute(Transaction& transaction, const std::vector<ParameterValue>& values) {
    if (values.size() != m_parameters.size())
        throw Error("statement has " + std::to_string(m_parameters.size()) + " parameters, " +
                    std::to_string(values.size()) + " values given");
    const auto count = static_cast<short>(values.size());
    Sqlda in = makeSqlda(count);
    in->sqld = count;
    for (short i = 0; i < count; ++i) {
        XSQLVAR& var = in->sqlvar[i];
        // Non-null values only: no null flag bit, no indicator.
        if (const auto* text = std::get_if<QByteArray>(&values[i])) {
            const short described = m_parameters[i].sqlType;
            var.sqltype = SQL_TEXT;
            // A text parameter keeps its described character set; other types take plain text.
            var.sqlsubtype =
                described == SQL_TEXT || described == SQL_VARYING ? m_parameters[i].subType : 0;
            var.sqllen = static_cast<ISC_SHORT>(std::min<qsizetype>(text->size(), 0x7FFF));
            var.sqldata = const_cast<char*>(text->constData());
        } else {
            var.sqltype = SQL_TIMESTAMP;
            var.sqllen = sizeof(ISC_TIMESTAMP);
            const auto& timestamp = std::get<ISC_TIMESTAMP>(values[i]);
            var.sqldata = reinterpret_cast<char*>(const_cast<ISC_TIMESTAMP*>(&timestamp));
        }
    }
    m_handle.client().call(&Api::dsql_execute, transaction.m_handle.address(), m_handle.address(),
                           SQLDA_VERSION1, in.get());
}

} // namespace firebird
