#include "app/uLogBraces.h"

namespace ulvar {

void TLogBraces::Register(IConvertor* root) {
  root->RegisterFunction("LBRACE", nullptr, MakeMethod<&TLogBraces::OpenBrace>(this));
  root->RegisterFunction("RBRACE", nullptr, MakeMethod<&TLogBraces::CloseBrace>(this));
}

bool TLogBraces::OpenBrace(const std::string& argument, std::string& result) {
  // Any argument, as in LBRACE(x), makes the call fail rather than being ignored.
  if (!argument.empty()) return false;
  result = OpenBraceStandIn;
  return true;
}

bool TLogBraces::CloseBrace(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  result = CloseBraceStandIn;
  return true;
}

std::string PutBraces(std::string text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with(OpenBraceStandIn)) {
      result += '{';
      i += OpenBraceStandIn.size();
    } else if (rest.starts_with(CloseBraceStandIn)) {
      result += '}';
      i += CloseBraceStandIn.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

}  // namespace ulvar
