#include "platform/Console.h"

#include <string>

namespace ulvar {

void ConsoleWrite(std::string_view text) {
  ConsoleWriteRaw(text.data(), text.size());
}

void ConsoleWriteLine(std::string_view text) {
  // One write per line, so a line is never split by another thread's output.
  std::string line(text);
  line += "\r\n";
  ConsoleWriteRaw(line.data(), line.size());
}

void ConsoleWriteErrorLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ConsoleWriteErrorRaw(line.data(), line.size());
}

}  // namespace ulvar
