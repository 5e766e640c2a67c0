// Small text routines of the /TCP= option.
#pragma once

#include <cstdint>
#include <string>

namespace ulvar {

// Empty Text: Head and Tail empty, false. Otherwise true; Head is the text before the first
// Separator and Tail the text after it (the separator dropped), or Head is Text and Tail empty when
// Separator does not occur. Text is taken by value, so Head may be the caller's Text variable.
bool SplitAt(std::string text, std::string& head, std::string& tail, const std::string& separator);

// Four integers 0..255 joined by "."; every part is examined, even after one has failed.
bool ParseIPv4(std::string text, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d);
bool IsIPv4Address(const std::string& text);

}  // namespace ulvar
