#include "logger/outputs/uLogOutput.h"

#include <atomic>

#include "logger/uLogFunctions.h"
#include "logger/outputs/uRecordFiles.h"
#include "logger/outputs/uStandardOutput.h"
#include "platform/Config.h"
#include "platform/Console.h"

namespace ulvar {

namespace {
std::atomic<TReportSink> reportSink{nullptr};
}

void SetReportSink(TReportSink sink) {
  reportSink = sink;
}

void ReportLine(std::string_view text) {
  if (TReportSink sink = reportSink) return sink(text);
  std::string line(text);
  line += ULVAR_WINDOWS ? "\r\n" : "\n";
  ConsoleWriteErrorRaw(line.data(), line.size());
}

std::string RecordCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

size_t HeldBytes(const std::string& text) {
  // A short text lives inside the string itself; a longer one in a heap block, which the allocator
  // rounds up to 16 bytes and prefixes with its own 8.
  static const size_t inlineCapacity = std::string().capacity();
  if (text.capacity() <= inlineCapacity) return 0;
  return (text.capacity() + 1 + 8 + 15) / 16 * 16;
}

std::unique_ptr<TLogOutput> MakeLogOutput(bool toFiles, bool replace) {
  if (toFiles) return std::make_unique<TRecordFiles>(replace);
  return std::make_unique<TStandardOutput>();
}

}  // namespace ulvar
