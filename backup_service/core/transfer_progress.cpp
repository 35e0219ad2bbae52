#include "backup_service/core/transfer_progress.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>

namespace progress {

QString FormatBytes(qint64 count, QChar decimalSeparator) {
    static constexpr std::array<const char*, 9> kUnits = {"Bytes", "KB", "MB", "GB", "TB",
                                                          "PB",    "EB", "ZB", "YB"};
    const double value = static_cast<double>(count);
    size_t index = 0;
    while (index + 1 < kUnits.size() && value > std::pow(1024.0, static_cast<double>(index + 1)))
        ++index;
    QString text = QString::number(value / std::pow(1024.0, static_cast<double>(index)), 'f', 2);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    text.replace(u'.', decimalSeparator);
    return text + u' ' + QString::fromLatin1(kUnits[index]);
}

QString percentText(quint64 transferred, quint64 total) {
    const long double share =
        static_cast<long double>(transferred * 100) / static_cast<long double>(total);
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long double rounded = std::nearbyint(share);
    std::fesetround(mode);
    return u'%' + QString::number(static_cast<quint64>(rounded));
}

QStringList sizeShapes(QChar decimalSeparator) {
    QStringList shapes;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        const QString whole(4, digit);
        shapes << whole + QStringLiteral(" Bytes");
        for (const char* unit : {"KB", "MB", "GB"})
            shapes << whole + decimalSeparator + QString(2, digit) + u' ' + QLatin1String(unit);
    }
    return shapes;
}

QStringList percentShapes() {
    QStringList shapes;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        shapes << u'%' + QString(3, digit);
    return shapes;
}

Bar barFor(quint64 transferred, quint64 total) {
    while (total > static_cast<quint64>(std::numeric_limits<int>::max())) {
        total >>= 1;
        transferred >>= 1;
    }
    return {static_cast<int>(total), static_cast<int>(transferred)};
}

} // namespace progress
