#include "cloud/slot_names.h"

#include <QRegularExpression>

namespace slotnames {

namespace {

const QString kSlotSuffix = QStringLiteral(".zip");
const QString kEncryptedSuffix = QStringLiteral(".age");
const QString kPartSuffix = QStringLiteral(".part");
const QString kAsideSuffix = QStringLiteral(".eski");

} // namespace

QString fileName(const QString& storeId, int slot, Form form) {
    QString name = storeId + u'-' + QString::number(slot) + kSlotSuffix;
    if (form == Form::Encrypted)
        name += kEncryptedSuffix;
    return name;
}

QString remotePath(const QString& storeId, int slot, Form form) {
    return kFolder + fileName(storeId, slot, form);
}

QString part(const QString& file) {
    return file + kPartSuffix;
}

QString aside(const QString& file) {
    return file + kAsideSuffix;
}

std::optional<Match> match(const QString& name) {
    // The whole name or nothing: a pattern ending in "$" also matches before a final newline.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{1,10})-([12])") + QRegularExpression::escape(kSlotSuffix) +
        QStringLiteral("(%1)?(%2|%3)?")
            .arg(QRegularExpression::escape(kEncryptedSuffix),
                 QRegularExpression::escape(kPartSuffix),
                 QRegularExpression::escape(kAsideSuffix))));
    const auto found = pattern.match(name);
    if (!found.hasMatch())
        return std::nullopt;
    return Match{found.captured(1), found.captured(2).toInt(),
                 found.capturedLength(3) > 0 ? Form::Encrypted : Form::Plain,
                 found.capturedLength(4) > 0};
}

} // namespace slotnames
