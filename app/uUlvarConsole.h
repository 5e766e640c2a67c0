// The measurement controller's unit.
#pragma once

namespace ulvar {

// Unit start: registers DATETIME (the date function) and CHR once more on the root Convertor,
// with the built-in functions' holder as context. Runs after InitConvertorBasicFunctionsUnit.
void InitUlvarConsoleUnit();

}  // namespace ulvar
