// The two mask languages of templates: date-time masks ("DD.MM.YYYY hh:mm:ss") and number masks
// ("#,##0.00;(#,##0.00);zero"). Both are pure functions of mask, value and regional settings.
#pragma once

#include <string>
#include <string_view>

#include "platform/FormatSettings.h"
#include "platform/LocalTime.h"
#include "platform/SysUtils.h"

namespace ulvar {

// A number mask longer than kMaxNumberMaskLength characters: "Format string too long".
class EFormatTooLong : public EConvertError {
 public:
  EFormatTooLong() : EConvertError("Format string too long") {}
};

constexpr size_t kMaxNumberMaskLength = 224;
constexpr size_t kMaxDateTimeTextLength = 256;

// Moment formatted by a date-time mask; the empty mask works as "c". The result is cut after
// kMaxDateTimeTextLength bytes. Never fails: letters that are no specifier are copied. The day of
// the week is taken from the date, not from Moment.DayOfWeek.
std::string FormatDateTime(std::string_view mask, const TLocalTime& moment, const TFormatSettings& settings);

// Value formatted by a number mask of up to three sections (positive;negative;zero). An empty
// section to use gives the general format (15 significant digits). Throws EFormatTooLong.
std::string FormatFloat(std::string_view mask, double value, const TFormatSettings& settings);

}  // namespace ulvar
