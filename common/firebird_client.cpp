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
    return api;
}

// The library reads its configuration with the C library's case mapping: under a Turkish
// LC_CTYPE "i" does not upper-case to "I" and plugins.conf is refused. Every call into it runs
// in the classic locale, for this thread only.
class ClassicLocale {
public:
    ClassicLocale() : m_previous(uselocale(classic())) {}
    ~ClassicLocale() { uselocale(m_previous); }
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

private:
    static locale_t classic() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t m_previous;
};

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

// ---- ServiceConnection ----

ServiceConnection::ServiceConnection(const Client& client, const QByteArray& serviceName,
                                     const QByteArray& parameters)
    : m_client(&client) {
    Status status{};
    const ClassicLocale classic;
    client.api().service_attach(status, shortLength(serviceName), serviceName.constData(),
                                &m_handle, shortLength(parameters), parameters.constData());
    client.check(status);
}

ServiceConnection::ServiceConnection(ServiceConnection&& other) noexcept
    : m_client(other.m_client), m_handle(std::exchange(other.m_handle, 0)) {}

ServiceConnection::~ServiceConnection() {
    if (m_handle) {
        Status status{};
        const ClassicLocale classic;
        m_client->api().service_detach(status, &m_handle);
    }
}

void ServiceConnection::start(const QByteArray& request) {
    Status status{};
    const ClassicLocale classic;
    m_client->api().service_start(status, &m_handle, nullptr, shortLength(request),
                                  request.constData());
    m_client->check(status);
}

void ServiceConnection::query(const QByteArray& send, const QByteArray& items, QByteArray& reply) {
    Status status{};
    const ClassicLocale classic;
    m_client->api().service_query(status, &m_handle, nullptr, shortLength(send), send.constData(),
                                  shortLength(items), items.constData(), shortLength(reply),
                                  reply.data());
    m_client->check(status);
}

void ServiceConnection::detach() {
    Status status{};
    const ClassicLocale classic;
    m_client->api().service_detach(status, &m_handle);
    m_client->check(status);
    m_handle = 0;
}

// ---- Attachment ----

Attachment::Attachment(const Client& client, const QByteArray& database,
                       const QByteArray& parameters)
    : m_client(&client) {
    Status status{};
    const ClassicLocale classic;
    client.api().attach_database(
        status, static_cast<short>(shortLength(database)), database.constData(), &m_handle,
        static_cast<short>(shortLength(parameters)), parameters.constData());
    client.check(status);
}

Attachment::Attachment(Attachment&& other) noexcept
    : m_client(other.m_client), m_handle(std::exchange(other.m_handle, 0)) {}

Attachment::~Attachment() {
    if (m_handle) {
        Status status{};
        const ClassicLocale classic;
        m_client->api().detach_database(status, &m_handle);
    }
}

void Attachment::detach() {
    Status status{};
    const ClassicLocale classic;
    m_client->api().detach_database(status, &m_handle);
    m_client->check(status);
    m_handle = 0;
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
    : m_client(attachment.m_client) {
    TransactionExistenceBlock teb{&attachment.m_handle, static_cast<long>(parameters.size()),
                                  parameters.constData()};
    Status status{};
    const ClassicLocale classic;
    m_client->api().start_multiple(status, &m_handle, 1, &teb);
    m_client->check(status);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_client(other.m_client), m_handle(std::exchange(other.m_handle, 0)) {}

Transaction::~Transaction() {
    if (m_handle) {
        Status status{};
        const ClassicLocale classic;
        m_client->api().rollback_transaction(status, &m_handle);
    }
}

void Transaction::commitRetaining() {
    Status status{};
    const ClassicLocale classic;
    m_client->api().commit_retaining(status, &m_handle);
    m_client->check(status);
}

void Transaction::commit() {
    Status status{};
    const ClassicLocale classic;
    m_client->api().commit_transaction(status, &m_handle);
    m_client->check(status);
    m_handle = 0;
}

ISC_TIMESTAMP toTimestamp(const QDateTime& local) {
    // Julian day 2400001 is 1858-11-17, day 0 of Firebird's dates.
    constexpr qint64 kFirebirdEpoch = 2400001;
    return {static_cast<ISC_DATE>(local.date().toJulianDay() - kFirebirdEpoch),
            static_cast<ISC_TIME>(local.time().msecsSinceStartOfDay()) * 10u};
}

// ---- Statement ----

Statement::Statement(Attachment& attachment, Transaction& transaction, const QByteArray& sql)
    : m_client(attachment.m_client) {
    const Api& api = m_client->api();
    const ClassicLocale classic;
    Status status{};
    api.dsql_allocate_statement(status, &attachment.m_handle, &m_handle);
    m_client->check(status);
    api.dsql_prepare(status, &transaction.m_handle, &m_handle, shortLength(sql), sql.constData(),
                     SQL_DIALECT_V6, nullptr);
    m_client->check(status);

    Sqlda in = makeSqlda(1);
    api.dsql_describe_bind(status, &m_handle, SQLDA_VERSION1, in.get());
    m_client->check(status);
    if (in->sqld > in->sqln) {
        in = makeSqlda(in->sqld);
        api.dsql_describe_bind(status, &m_handle, SQLDA_VERSION1, in.get());
        m_client->check(status);
    }
    for (short i = 0; i < in->sqld; ++i) {
        const XSQLVAR& var = in->sqlvar[i];
        m_parameters.push_back({static_cast<short>(var.sqltype & ~1), var.sqlsubtype});
    }
}

Statement::Statement(Statement&& other) noexcept
    : m_client(other.m_client), m_handle(std::exchange(other.m_handle, 0)),
      m_parameters(std::move(other.m_parameters)) {}

Statement::~Statement() {
    if (m_handle) {
        Status status{};
        const ClassicLocale classic;
        m_client->api().dsql_free_statement(status, &m_handle, DSQL_drop);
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
    Status status{};
    const ClassicLocale classic;
    m_client->api().dsql_execute(status, &transaction.m_handle, &m_handle, SQLDA_VERSION1,
                                 in.get());
    m_client->check(status);
}

} // namespace firebird
