// The built-in template functions WORD, DATE, CHR and LENGTH, registered on the root convertor.
#pragma once

#include <string>

namespace ulvar {

// Holder of the built-in functions: the context object of their registrations.
class TConvertorBasicFunctions {
 public:
  // WORD(list): the character 0, then the first character of the list's evaluation through the
  // root; fails when that fails or gives no text.
  bool WordFunction(const std::string& argument, std::string& result);
  // DATE(mask), DATETIME(mask): the local date and time now, formatted with the date-time mask.
  bool DateFunction(const std::string& argument, std::string& result);
  // CHR(integer text): the character with that code; fails outside 0 to 255.
  bool ChrFunction(const std::string& argument, std::string& result);
  // LENGTH(text): the character whose code is the text's length modulo 256.
  bool LengthFunction(const std::string& argument, std::string& result);
};

// The holder made by InitConvertorBasicFunctionsUnit; none before it and after the finalisation.
TConvertorBasicFunctions* ConvertorBasicFunctions();

// Makes the holder and registers WORD, DATE, CHR and LENGTH, in this order, on the root Convertor
// (which must exist).
void InitConvertorBasicFunctionsUnit();
void FinalizeConvertorBasicFunctionsUnit();

}  // namespace ulvar
