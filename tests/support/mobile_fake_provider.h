/*
 * Fake providers for tests that answer from a fixed three-record table or echo back what they are
 * given, and log each request for the test to inspect. fakeProviders returns a factory that makes
 * one FakeProvider per requested name. Every provider writes into a single ProviderLog that the
 * caller owns and must keep alive longer than the providers. Each provider counts itself in
 * providersAlive for as long as it exists, so a test can see when the server has released them.
 * taken() drains the log under the mutex, so each logged request is handed out once.
 */
#pragma once

#include "mobile_server/core/protocol/json_rpc.h"
#include "mobile_server/core/providers/provider.h"
#include "mobile_server/core/server_methods.h"

#include <QJsonDocument>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

// Providers over one fixed table of three records, standing in for the database layer in tests of
// the protocol and the client. Each request a provider gets is written to a shared log as
// compact JSON; the log may be filled from the server's threads.
struct ProviderLog {
    std::mutex mutex;
    QStringList requests;
    // Raised in each FakeProvider's constructor and lowered in its destructor; being atomic, it
    // can change on any thread without the mutex.
    std::atomic<int> providersAlive{0};

    void add(const QJsonObject& request) {
        std::lock_guard lock(mutex);
        // Stored as compact JSON text so tests can compare whole requests as strings; QJsonObject
        // keeps keys sorted, so field order is fixed.
        requests << QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    QStringList taken() {
        std::lock_guard lock(mutex);
        // Swaps in an empty list, so the next call returns only requests logged since this one.
        return std::exchange(requests, {});
    }
};

class FakeProvider : public Provider {
public:
    // The name is the one the factory was asked for and tags every log entry this provider writes.
    FakeProvider(QString name, ProviderLog& log) : m_name(std::move(name)), m_log(log) {
        ++m_log.providersAlive;
    }
    ~FakeProvider() override { --m_log.providersAlive; }

    static QJsonArray fields() {
        return {QJsonObject{{"Name", "KOD"}, {"Type", "VARCHAR"}},
                QJsonObject{{"Name", "ADI"}, {"Type", "VARCHAR"}},
                QJsonObject{{"Name", "FIYAT"}, {"Type", "NUMERIC"}}};
    }
    static QJsonArray records() {
        return {QJsonArray{"A1", "Çay", 12.5}, QJsonArray{"B22", "Şeker", 7},
                QJsonArray{"C333", QJsonValue::Null, 1250}};
    }

    QJsonObject getRecords(const FetchRequest& r) override {
        QJsonObject logged{{"Provider", m_name}, {"Operation", "GetRecords"}, {"Count", r.count}};
        if (r.commandText)
            logged.insert("CommandText", *r.commandText);
        if (!r.params.isEmpty())
            logged.insert("Params", r.params);
        m_log.add(logged);
        const QJsonArray all = records();
        // A negative count means all records, otherwise at most count of them; for example, count
        // 2 gives A1 and B22, and count 5 gives all three.
        const qsizetype n = r.count < 0 ? all.size() : std::min<qsizetype>(r.count, all.size());
        QJsonArray out;
        for (qsizetype i = 0; i < n; ++i)
            out.append(all[i]);
        // EOF is true when the count was negative or exceeded what was returned. For example,
        // count 3 gives three rows with EOF false, count 4 gives three rows with EOF true, and
        // count 0 gives no rows with EOF false.
        return {{"Fields", fields()}, {"Records", out}, {"EOF", n < r.count || r.count < 0}};
    }
    QJsonObject applyUpdates(const UpdatePacket& p) override {
        m_log.add({{"Provider", m_name},
                   {"Operation", "ApplyUpdates"},
                   {"MaxErrors", p.maxErrors},
                   {"Delta", p.delta}});
        QJsonArray errors;
        // Only delta entries whose Old KOD is "YOK" are reported as errors, each at its index in
        // the delta; MaxErrors goes into the log but does not limit the errors returned.
        for (qsizetype i = 0; i < p.delta.size(); ++i)
            if (p.delta[i].toObject().value("Old").toObject().value("KOD") == "YOK")
                errors.append(QJsonObject{
                    {"Index", i}, {"Message", "Record not found or changed by another user"}});
        return {{"ErrorCount", errors.size()}, {"Errors", errors}};
    }
    QJsonObject execute(const ExecuteRequest& r) override {
        m_log.add({{"Provider", m_name},
                   {"Operation", "Execute"},
                   {"CommandText", r.commandText},
                   {"Params", r.params}});
        // The request's params are echoed back unchanged as the result.
        return {{"Params", r.params}};
    }
    QJsonObject getParams() override {
        m_log.add({{"Provider", m_name}, {"Operation", "GetParams"}});
        return {{"Params", QJsonArray()}};
    }
    QJsonObject rowRequest(const RowRequest& r) override {
        m_log.add({{"Provider", m_name}, {"Operation", "RowRequest"}, {"Kind", r.kind}});
        // The row is returned as the record whatever the kind.
        return {{"Record", r.row}};
    }

private:
    QString m_name;
    ProviderLog& m_log;
};

inline TServerMethods1::ProviderFactory fakeProviders(ProviderLog& log) {
    // Captures the log by reference, so it must outlive every provider the factory makes; the
    // connection argument is ignored.
    return [&log](const QString& name, VrmConnection*) {
        return std::make_unique<FakeProvider>(name, log);
    };
}
