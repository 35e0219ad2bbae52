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
// A process started without a locale (C or POSIX, as under systemd or cron) gets the Turkish
// forms dd.MM.yyyy, HH:mm:ss and the decimal comma, which the store application expects, not
// "12/13/26" and "1.5".
namespace localeformat {
// Short date format, a blank, long time format: "13-12-2026 09:50:17" in tr_TR.
QString timestampText(const QDateTime& t);
// "HH:mm" on the 24-hour clock whatever the locale ("13:22", never "01:22 PM").
QString clockText(const QDateTime& t);
// Of LC_NUMERIC; a comma without a locale.
QChar decimalSeparator();
} // namespace localeformat
