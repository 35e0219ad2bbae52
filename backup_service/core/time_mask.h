#pragma once

#include <QString>

// The backup time fields take "HH:MM" through the mask "!90:00;1;_": an optional and a required
// hour digit, the separator, two required minute digits; unfilled places read as blanks.
namespace timemask {

inline constexpr char kEmptyText[] = "  :  ";

// The field's text after the mask has taken value: the parts before and after the first
// separator are laid into the hour and minute places (hour right-aligned, minute left-aligned);
// anything that is not a digit is left unfilled.
QString apply(const QString& value);

} // namespace timemask
