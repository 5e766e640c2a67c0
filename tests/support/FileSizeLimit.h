// A file size limit for the calling process (POSIX), the way a disk that fills up fails a write:
// a write beyond the limit is cut short and the next one fails.
#pragma once

#include "platform/Config.h"

#if ULVAR_POSIX

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace ulvar::test {

// Sets the limit and keeps SIGXFSZ from ending the process while it lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Previous);
    rlimit limit = Previous;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Previous);
    std::signal(SIGXFSZ, PreviousHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit Previous{};
  void (*PreviousHandler)(int) = SIG_DFL;
};

}  // namespace ulvar::test

#endif
