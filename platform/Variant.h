// A small variant value: the kinds an XML attribute can hold here (text and Boolean), plus the
// two empty states of the run time's variant (unassigned and null).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/SysUtils.h"

namespace ulvar {

// A variant that does not convert to the type asked for.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class TVariant {
 public:
  enum class TKind { Unassigned, Null, Text, Boolean };

  TVariant() = default;  // unassigned
  TVariant(std::string text) : Kind(TKind::Text), TextValue(std::move(text)) {}
  TVariant(std::string_view text) : TVariant(std::string(text)) {}
  TVariant(const char* text) : TVariant(std::string(text)) {}
  TVariant(bool value) : Kind(TKind::Boolean), BoolValue(value) {}
  static TVariant Null() {
    TVariant v;
    v.Kind = TKind::Null;
    return v;
  }

  TKind GetKind() const { return Kind; }
  bool IsUnassigned() const { return Kind == TKind::Unassigned; }
  bool IsNull() const { return Kind == TKind::Null; }

  // The run time's conversions: Boolean gives "True"/"False", unassigned gives "" (and false);
  // text goes to Boolean through StrToBool. Null converts to nothing: EVariantError.
  std::string AsText() const;
  bool AsBoolean() const;

  friend bool operator==(const TVariant&, const TVariant&) = default;

 private:
  TKind Kind = TKind::Unassigned;
  std::string TextValue;
  bool BoolValue = false;
};

}  // namespace ulvar
