// Braces in the logger's records. The template engine reads every brace in the text as part of a
// group, also one that a function has just given ({123} and {CHR(123)} are read again and vanish),
// so no template can write a brace; a JSON object or a Prometheus label set needs them. LBRACE and
// RBRACE give stand-ins that the engine leaves alone, and the expanded record gets its braces back.
#pragma once

#include <string>
#include <string_view>

#include "convert/uConvertor.h"

namespace ulvar {

// What LBRACE and RBRACE give: control characters that no device name holds and no template
// writes by chance (only a CHR of each of the two codes, one after the other, could).
inline constexpr std::string_view OpenBraceStandIn = "\x1C\x1F";
inline constexpr std::string_view CloseBraceStandIn = "\x1D\x1F";

// The context object of the two functions: it must live as long as the convertor they are on.
class TLogBraces {
 public:
  // Registers LBRACE and RBRACE on Root.
  void Register(IConvertor* root);
  // LBRACE, RBRACE: the stand-in of "{" or "}"; they take no argument.
  bool OpenBrace(const std::string& argument, std::string& result);
  bool CloseBrace(const std::string& argument, std::string& result);
};

// Expanded text with each stand-in turned into its brace.
std::string PutBraces(std::string text);

}  // namespace ulvar
