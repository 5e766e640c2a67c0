/*
 * Implements TVariant's two conversions by switching on the kind. Each switch leaves by break only
 * for Null, which falls through to CannotConvert and throws EVariantError, so every path either
 * returns a value or throws.
 */
#include "platform/Variant.h"

namespace ulvar {

namespace {

[[noreturn]] void CannotConvert(const char* to) {
  throw EVariantError(std::string("Could not convert variant of type (Null) into type (") + to + ")");
}

}  // namespace

std::string TVariant::AsText() const {
  switch (Kind) {
    case TKind::Text:
      return TextValue;
    case TKind::Boolean:
      return BoolValue ? "True" : "False";
    case TKind::Unassigned:
      return {};
    case TKind::Null:
      break;
  }
  CannotConvert("String");
}

bool TVariant::AsBoolean() const {
  switch (Kind) {
    case TKind::Boolean:
      return BoolValue;
    case TKind::Text:
      // Text goes through StrToBool, which throws EConvertError rather than EVariantError for text
      // such as "yes".
      return StrToBool(TextValue);
    case TKind::Unassigned:
      return false;
    case TKind::Null:
      break;
  }
  CannotConvert("Boolean");
}

}  // namespace ulvar
