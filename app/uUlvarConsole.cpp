#include "app/uUlvarConsole.h"

#include "convert/uConvertor.h"
#include "convert/uConvertorBasicFunctions.h"

namespace ulvar {

void InitUlvarConsoleUnit() {
  TConvertorBasicFunctions* functions = ConvertorBasicFunctions();
  Convertor->RegisterFunction("DATETIME", nullptr,
                              MakeMethod<&TConvertorBasicFunctions::DateFunction>(functions));
  Convertor->RegisterFunction("CHR", nullptr, MakeMethod<&TConvertorBasicFunctions::ChrFunction>(functions));
}

}  // namespace ulvar
