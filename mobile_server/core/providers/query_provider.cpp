#include "mobile_server/core/providers/query_provider.h"

#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/providers/fetch_ahead.h"
#include "mobile_server/core/providers/json_values.h"
#include "mobile_server/core/providers/primary_key.h"
#include "mobile_server/core/providers/provider_parameters.h"
#include "mobile_server/core/providers/result_fields.h"
#include "mobile_server/core/providers/update_sql.h"

#include <QJsonDocument>
#include <map>

using protocol::RequestError;

namespace {

const QString kNotFound = QStringLiteral("Record not found or changed by another user");

[[noreturn]] void failed(const QString& text) {
    throw RequestError(protocol::OperationFailed, text);
}

// Records as one JSON array, parsed back for answers that carry them as values.
QJsonArray parsedRecords(const QByteArray& records) {
    return QJsonDocument::fromJson('[' + records + ']').array();
}

} // namespace

QueryProvider::QueryProvider(QString name, QString sql, VrmConnection& connection)
    : m_name(std::move(name)), m_sql(std::move(sql)), m_connection(connection) {}

QueryProvider::~QueryProvider() = default;

std::unique_ptr<Provider> QueryProvider::ofModule(const QString& name, VrmConnection& connection) {
    static const std::map<QString, QString> queries = {
        {QStringLiteral("DataSetProvider1"), QStringLiteral("SELECT * FROM URUNLER")},
        {QStringLiteral("DataSetProvider2"), QStringLiteral("SELECT * FROM UFIYDEG")},
        {QStringLiteral("DataSetProvider3"), QStringLiteral("SELECT * FROM STOK")},
        {QStringLiteral("DataSetProvider4"), QStringLiteral("SELECT * FROM SBASLIK")},
        {QStringLiteral("DataSetProvider5"), QString()},
    };
    return std::make_unique<QueryProvider>(name, queries.at(name), connection);
}

void QueryProvider::noSql() const {
    failed(QStringLiteral("%1 has no SQL text of its own: send CommandText").arg(m_name));
}

void QueryProvider::setCommandText(const QString& sql) {
    // The same text again keeps its prepared statement: a client paging afresh costs no prepare.
    if (m_query && sql == m_sql) {
        m_query->close();
        return;
    }
    m_query.reset();
    m_sql = sql;
}

firebird::Statement& QueryProvider::prepared() {
    if (m_sql.trimmed().isEmpty())
        noSql();
    if (m_query && m_generation != m_connection.generation())
        m_query.reset();
    if (!m_query) {
        m_translated = sqltext::translate(m_sql);
        firebird::Attachment& db = m_connection.attachment();
        firebird::Transaction& tr = m_connection.readTransaction();
        try {
            m_query = std::make_unique<firebird::Statement>(db, tr, m_translated.sql);
            m_generation = m_connection.generation();
        } catch (const firebird::Error& e) {
            m_connection.failed(e);
        }
    }
    return *m_query;
}

std::vector<firebird::ParameterValue>
QueryProvider::values(const std::vector<firebird::ParameterType>& types) const {
    return providerparams::values(m_params, m_translated, types);
}

QJsonObject QueryProvider::getRecords(const FetchRequest& request) {
    const bool restart = request.commandText || !request.params.isEmpty();
    if (request.commandText)
        setCommandText(*request.commandText);
    if (restart)
        m_params = request.params;
    firebird::Statement& query = prepared();
    firebird::Attachment& db = m_connection.attachment();
    firebird::Transaction& tr = m_connection.readTransaction();
    QByteArray kept; // without a stream the records go in the answer
    const auto flush = [&] {
        if (request.stream) {
            request.stream->send(m_packet);
        } else {
            if (!kept.isEmpty())
                kept += ',';
            kept += m_packet;
        }
        // The buffer is kept for the next packet, unless a long value (a BLOB) grew it.
        if (m_packet.capacity() > 2 * kPacketBytes)
            m_packet = QByteArray();
        m_packet.resize(0);
    };
    qint64 n = 0;
    try {
        if (restart)
            query.close();
        if (!query.isOpen())
            query.open(tr, values(query.parameters()));
        m_packet.clear();
        const auto add = [&](const char* row, jsonvalues::BlobSource& blobs) {
            if (!m_packet.isEmpty())
                m_packet += ',';
            jsonvalues::appendRow(m_packet, query, row, blobs);
            ++n;
            if (m_packet.size() >= kPacketBytes)
                flush();
        };
        if (request.stream && request.count < 0) {
            // A whole result: the rows are fetched ahead while the ones before go out.
            FetchAhead ahead(query, request.count, db, tr);
            while (const char* row = ahead.next())
                add(row, ahead);
        } else {
            jsonvalues::DatabaseBlobs blobs(db, tr);
            while ((request.count < 0 || n < request.count) && query.fetch())
                add(query.row().data(), blobs);
        }
        if (!m_packet.isEmpty())
            flush();
    } catch (const firebird::Error& e) {
        // A lost connection takes the cursor with it.
        if (!VrmConnection::isLost(e))
            query.close();
        m_connection.failed(e);
    }
    const bool exhausted = request.count < 0 || n < request.count;
    if (exhausted)
        query.close();
    return {{QStringLiteral("EOF"), exhausted},
            {QStringLiteral("Fields"), jsonvalues::fields(query.columns())},
            {QStringLiteral("Records"), parsedRecords(kept)}};
}

QJsonObject QueryProvider::applyUpdates(const UpdatePacket& packet) {
    firebird::Statement& query = prepared();
    const UpdateSql update(query, m_name);
    firebird::Transaction& tr = m_connection.FDTransaction1();
    firebird::Attachment& db = m_connection.attachment();
    QJsonArray errors;
    const auto accepted = [&packet](qsizetype failures) {
        return packet.maxErrors < 0 || failures <= packet.maxErrors;
    };
    try {
        for (qsizetype i = 0; i < packet.delta.size() && accepted(errors.size()); ++i) {
            QString message;
            try {
                if (!update.apply(packet.delta[i].toObject(), db, tr))
                    message = kNotFound;
            } catch (const firebird::Error& e) {
                if (VrmConnection::isLost(e))
                    m_connection.failed(e);
                message = QString::fromLocal8Bit(e.what());
            } catch (const RequestError& e) {
                message = e.message();
            }
            if (!message.isEmpty())
                errors.append(QJsonObject{{QStringLiteral("Index"), i},
                                          {QStringLiteral("Message"), message}});
        }
        if (accepted(errors.size()))
            m_connection.commitUpdates();
        else
            m_connection.rollbackUpdates();
    } catch (...) {
        m_connection.rollbackUpdates();
        throw;
    }
    return {{QStringLiteral("ErrorCount"), errors.size()}, {QStringLiteral("Errors"), errors}};
}

QJsonObject QueryProvider::execute(const ExecuteRequest& request) {
    setCommandText(request.commandText);
    m_params = request.params;
    firebird::Statement& query = prepared();
    const std::vector<QJsonValue> inputs =
        providerparams::assigned(m_params, m_translated, query.parameters().size());
    firebird::Transaction& tr = m_connection.FDTransaction1();
    QJsonArray params;
    try {
        const std::vector<firebird::ParameterValue> bound = values(query.parameters());
        if (query.isQuery()) {
            query.open(tr, bound);
            query.close();
        } else {
            query.execute(tr, bound);
        }
        for (std::size_t j = 0; j < inputs.size(); ++j)
            params.append(
                QJsonObject{{QStringLiteral("Name"), m_translated.names.value(qsizetype(j))},
                            {QStringLiteral("Value"), protocol::unmarked(inputs[j])}});
        if (!query.isQuery() && !query.columns().empty()) {
            QByteArray row;
            jsonvalues::appendRow(row, query, m_connection.attachment(), tr);
            const QJsonArray outputs = parsedRecords(row).at(0).toArray();
            for (std::size_t i = 0; i < query.columns().size(); ++i)
                params.append(QJsonObject{
                    {QStringLiteral("Name"), resultfields::columnName(query.columns()[i])},
                    {QStringLiteral("Value"), outputs.at(qsizetype(i))},
                    {QStringLiteral("Output"), true}});
        }
        m_connection.commitUpdates();
    } catch (const firebird::Error& e) {
        m_connection.rollbackUpdates();
        m_connection.failed(e);
    } catch (...) {
        m_connection.rollbackUpdates();
        throw;
    }
    return {{QStringLiteral("Params"), params}};
}

QJsonObject QueryProvider::getParams() {
    firebird::Statement& query = prepared();
    const std::vector<QJsonValue> json =
        providerparams::assigned(m_params, m_translated, query.parameters().size());
    QJsonArray params;
    for (std::size_t j = 0; j < json.size(); ++j)
        params.append(
            QJsonObject{{QStringLiteral("Name"), m_translated.names.value(qsizetype(j))},
                        {QStringLiteral("Type"), jsonvalues::typeName(query.parameters()[j])},
                        {QStringLiteral("Value"), protocol::unmarked(json[j])}});
    return {{QStringLiteral("Params"), params}};
}

QJsonObject QueryProvider::rowRequest(const RowRequest& request) {
    // The queries have no detail datasets linked to them.
    if (request.kind == u"Details")
        return {{QStringLiteral("Details"), QJsonArray()}};
    firebird::Statement& query = prepared();
    const resultfields::FieldIndex index(query, m_name);
    std::vector<std::size_t> sent;
    for (auto it = request.row.begin(); it != request.row.end(); ++it)
        sent.push_back(index.at(it.key()));
    firebird::Attachment& db = m_connection.attachment();
    firebird::Transaction& tr = m_connection.readTransaction();
    std::optional<QByteArray> row;
    try {
        row = primarykey::refreshed(query, m_translated, m_params, request.row, sent, db, tr);
    } catch (const firebird::Error& e) {
        m_connection.failed(e);
    }
    if (!row)
        return {{QStringLiteral("Record"), QJsonValue::Null}};
    const QJsonArray values = parsedRecords(*row).at(0).toArray();
    QJsonObject record;
    for (std::size_t i = 0; i < query.columns().size(); ++i)
        record.insert(resultfields::columnName(query.columns()[i]), values.at(qsizetype(i)));
    return {{QStringLiteral("Record"), record}};
}
