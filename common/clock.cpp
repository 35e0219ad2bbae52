#include "common/clock.h"

#include <array>
#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>

namespace {

QString format(const char* pattern, const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    std::tm parts{};
    parts.tm_year = d.year() - 1900;
    parts.tm_mon = d.month() - 1;
    parts.tm_mday = d.day();
    parts.tm_wday = d.dayOfWeek() % 7;
    parts.tm_yday = d.dayOfYear() - 1;
    parts.tm_hour = tm.hour();
    parts.tm_min = tm.minute();
    parts.tm_sec = tm.second();
    parts.tm_isdst = -1;
    std::array<char, 256> buffer{};
    const size_t n = std::strftime(buffer.data(), buffer.size(), pattern, &parts);
    return QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(n));
}

// C, POSIX and C.UTF-8: no locale chosen, so not the staff's formats either.
bool noLocale(int category) {
    const char* name = std::setlocale(category, nullptr);
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

const char* dateFormat() {
    return noLocale(LC_TIME) ? "%d.%m.%Y" : nl_langinfo(D_FMT);
}

const char* timeFormat() {
    return noLocale(LC_TIME) ? "%H:%M:%S" : nl_langinfo(T_FMT);
}

} // namespace

namespace localeformat {

QString timestampText(const QDateTime& t) {
    return format(dateFormat(), t) + u' ' + format(timeFormat(), t);
}

QString clockText(const QDateTime& t) {
    return t.time().toString(u"HH:mm");
}

QChar decimalSeparator() {
    if (noLocale(LC_NUMERIC))
        return u',';
    const QString s = QString::fromLocal8Bit(nl_langinfo(RADIXCHAR));
    return s.isEmpty() ? QChar(u'.') : s.front();
}

} // namespace localeformat
