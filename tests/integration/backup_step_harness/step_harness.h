#pragma once

#include "backup_service/core/backup_step.h"
#include "common/firebird_settings.h"
#include "store_fixture.h"
#include "support/fixed_clock.h"
#include "support/quiet_view.h"

#include <QStringList>
#include <functional>

// The backup step's surroundings for tests: the window's status list, log, event loop and gate
// recorded in one ordered trace, and a compression double.
namespace fbtest {

// The status line of the fixed test moment (13-12-2026 09:50:17 in tr_TR).
QString statusOf(const QString& message);

// The trace of one step: completed or failed request, the archive path given to the compression,
// and whether a completed request's archive was complete.
QStringList expectedTrace(bool completed, const QString& archive, bool archived = true);

struct Window : QuietView {
    explicit Window(const QString& directory);

    // Records its arguments and copies the source, resolved against the current directory as the
    // real writer does, to prove what lay there at that moment. With result true it packs with the
    // real writer and returns its result; with false it writes nothing and reports failure.
    CreateZipfileFunction compression(bool result);

    void addStatusText(const QString& line) override { trace << QStringLiteral("status:") + line; }
    void writeLog(const QString& line) override {
        if (onLog)
            onLog();
        trace << QStringLiteral("log:") + line;
    }
    void letEventsThrough() override { trace << QStringLiteral("events"); }
    void gate() override {
        if (onGate)
            onGate();
        trace << QStringLiteral("gate");
    }
    void reportFailure(const QString& reason) override {
        trace << QStringLiteral("failure:") + reason;
    }

    FixedClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 50, 17))};
    RunContext context;
    QStringList trace;
    std::function<void()> onGate;
    std::function<void()> onLog;
    QString packedCopy;
    bool packed = false;
};

QByteArray contents(const QString& path);

// The failure's class ("setting", "load", "firebird", "archive") and text; empty after a completed
// step.
struct Outcome {
    QString kind;
    QString message;
};

Outcome runStep(Window& window, Tdm1& dm1, const QString& storeId, bool zipResult,
                const std::string& systemClientLibrary = firebird::LibraryLocation::kSystemLibrary);

} // namespace fbtest
