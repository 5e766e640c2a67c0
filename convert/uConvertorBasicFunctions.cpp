/*
 * Implements the four built-in template functions as methods of one holder object, whose address
 * is the context of each of their registrations on the root convertor.
 * InitConvertorBasicFunctionsUnit must run after the root exists.
 * FinalizeConvertorBasicFunctionsUnit deletes the holder.
 */
#include "convert/uConvertorBasicFunctions.h"

#include <cstdint>

#include "convert/uConvertor.h"
#include "convert/uFormatMasks.h"
#include "platform/FormatSettings.h"
#include "platform/LocalTime.h"
#include "platform/SysUtils.h"

namespace ulvar {

namespace {
TConvertorBasicFunctions* holder = nullptr;
}

bool TConvertorBasicFunctions::WordFunction(const std::string& argument, std::string& result) {
  std::string text;
  // The argument is evaluated as a list through the root, so WORD(CHR(65)) gives the byte 0 and
  // then "A", and nested calls count toward the root's depth limit.
  if (!Convertor || !Convertor->Evaluate(argument, text) || text.empty()) return false;
  result.assign(1, '\0');
  result += text[0];
  return true;
}

bool TConvertorBasicFunctions::DateFunction(const std::string& argument, std::string& result) {
  result = FormatDateTime(argument, LocalNow(), FormatSettings());
  return true;
}

bool TConvertorBasicFunctions::ChrFunction(const std::string& argument, std::string& result) {
  int32_t code = 0;
  // The range check keeps the byte exact: "CHR(256)" fails, where the bare code "256" wraps to 0
  // through the root's default step.
  if (!TryStrToInt(argument, code) || code < 0 || code > 255) return false;
  result.assign(1, static_cast<char>(code));
  return true;
}

bool TConvertorBasicFunctions::LengthFunction(const std::string& argument, std::string& result) {
  // A 300-byte argument gives the character 44.
  result.assign(1, static_cast<char>(argument.size() % 256));
  return true;
}

TConvertorBasicFunctions* ConvertorBasicFunctions() {
  return holder;
}

void InitConvertorBasicFunctionsUnit() {
  holder = new TConvertorBasicFunctions();
  Convertor->RegisterFunction("WORD", nullptr, MakeMethod<&TConvertorBasicFunctions::WordFunction>(holder));
  Convertor->RegisterFunction("DATE", nullptr, MakeMethod<&TConvertorBasicFunctions::DateFunction>(holder));
  Convertor->RegisterFunction("CHR", nullptr, MakeMethod<&TConvertorBasicFunctions::ChrFunction>(holder));
  Convertor->RegisterFunction("LENGTH", nullptr,
                              MakeMethod<&TConvertorBasicFunctions::LengthFunction>(holder));
}

void FinalizeConvertorBasicFunctionsUnit() {
  delete holder;
  holder = nullptr;
}

}  // namespace ulvar
