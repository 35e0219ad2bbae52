#pragma once

#include <QDateTime>
#include <QString>

// Time is injected so that schedules and timestamps can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// Formats of the C library's current locale (LC_TIME / LC_NUMERIC), as the store's staff see them.
namespace localeformat {
// Short date format, a blank, long time format: "13-12-2026 09:50:17" in tr_TR.
QString timestampText(const QDateTime& t);
// Long time format alone.
QString longTimeText(const QDateTime& t);
QChar decimalSeparator();
} // namespace localeformat
