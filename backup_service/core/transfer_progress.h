#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Figures of the transfer display: sizes in steps of 1024 and the share sent.
namespace progress {

// "0 Bytes", "1023 Bytes", "1,5 KB": at most two decimals, trailing zeros dropped; a count equal to
// a power of 1024 stays in the smaller unit.
QString FormatBytes(qint64 count, QChar decimalSeparator);

// "%" and the percentage rounded half to even: 1/3 gives "%33", 12.5 gives "%12".
QString percentText(quint64 transferred, quint64 total);

// The figures the display is laid out for, from "0 Bytes" to "1023,99 GB" and from "%0" to
// "%100", as shapes with each digit in every place: the widest of them fits whatever the font.
QStringList sizeShapes(QChar decimalSeparator);
QStringList percentShapes();

// The bar holds 32-bit values; large archives are scaled down so the bar keeps the true share.
struct Bar {
    int maximum;
    int position;
};
Bar barFor(quint64 transferred, quint64 total);

} // namespace progress
