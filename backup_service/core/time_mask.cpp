#include "backup_service/core/time_mask.h"

namespace timemask {

namespace {
QChar place(const QString& part, qsizetype i) {
    return i >= 0 && i < part.size() && part[i].isDigit() && part[i].unicode() < 128 ? part[i]
                                                                                     : QChar(u' ');
}
} // namespace

QString apply(const QString& value) {
    const qsizetype sep = value.indexOf(u':');
    // Without a separator the characters fill the places in order.
    const QString hour = sep < 0 ? value.left(2) : value.left(sep);
    const QString minute = sep < 0 ? value.mid(2) : value.mid(sep + 1);
    QString text;
    text += place(hour, hour.size() - 2);
    text += place(hour, hour.size() - 1);
    text += u':';
    text += place(minute, 0);
    text += place(minute, 1);
    return text;
}

} // namespace timemask
