#include "platform/FileAppend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/SystemError.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

constexpr uint32_t kRetryPauseMs = 50;

// Bounds every wait of one append.
class TDeadline {
 public:
  explicit TDeadline(const TFileWait& wait) : At(GetTickCount() + wait.Ms), Cancel(wait.Cancel) {}
  bool Cancelled() const { return Cancel != nullptr && Cancel->load(); }
  // Milliseconds left, 0 when passed or cancelled.
  uint32_t Left() const {
    if (Cancelled()) return 0;
    const uint32_t now = GetTickCount();
    return TickBefore(now, At) ? TickRemaining(At, now) : 0;
  }

 private:
  uint32_t At;
  const std::atomic<bool>* Cancel;
};

void SetReason(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
}

// Takes the exclusive lock, waiting for another holder within the deadline.
bool Lock(int fd, const TDeadline& deadline, std::string* reason) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;  // a file system without locks: write unlocked, as before
    const uint32_t left = deadline.Left();
    if (left == 0) {
      SetReason(reason, "locked by another program");
      return false;
    }
    Sleep(std::min(kRetryPauseMs, left));
  }
}

// Opens Path for appending under an exclusive lock, with what the file held when the lock was
// taken. No O_EXCL: which writer made the file must not matter, and it would refuse a link whose
// target does not exist yet. Nothing blocks: a pipe without a reader fails the open.
int OpenLocked(const std::string& path, struct stat& info, const TDeadline& deadline, std::string* reason) {
  for (int tries = 0; tries < 8; ++tries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
      const int error = errno;
      struct stat fifo {};
      if (error == ENXIO && ::stat(path.c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode))
        SetReason(reason, "a pipe that nobody reads");
      else
        SetReason(reason, SystemErrorText(error));
      return -1;
    }
    ProbeAppend(TAppendStep::Opened);
    if (!Lock(fd, deadline, reason)) {
      ::close(fd);
      return -1;
    }
    if (::fstat(fd, &info) != 0) {
      SetReason(reason, SystemErrorText(errno));
      ::close(fd);
      return -1;
    }
    // Removed while this one waited for the lock (a log rotated away, say): a record written
    // now would go nowhere.
    if (info.st_nlink > 0 || !S_ISREG(info.st_mode)) return fd;
    ::close(fd);
  }
  SetReason(reason, "removed again and again while it was being opened");
  return -1;
}

// As WriteAll, but a pipe or device that takes no more is waited for only within the deadline.
bool WriteWithin(int fd, const char* data, size_t size, const TDeadline& deadline, std::string* reason) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const uint32_t left = deadline.Left();
      if (left == 0) {
        SetReason(reason, "it takes no more data");
        return false;
      }
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, static_cast<int>(std::min(kRetryPauseMs, left)));
      continue;
    }
    if (written <= 0) {
      SetReason(reason, written < 0 ? SystemErrorText(errno) : "nothing could be written");
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header,
                       std::string* reason, TFileWait wait) {
  const TDeadline deadline(wait);
  struct stat info {};
  int fd = OpenLocked(path, info, deadline, reason);
  if (fd < 0) return false;
  // A header goes only into a file that holds nothing yet, judged under the lock.
  const bool withHeader = !header.empty() && S_ISREG(info.st_mode) && info.st_size == 0;
  const std::string whole = withHeader ? header + data : std::string();
  const std::string& out = withHeader ? whole : data;
  bool ok = WriteWithin(fd, out.data(), out.size(), deadline, reason);
  if (ok && !ProbeAppend(TAppendStep::Written)) {
    ok = false;
    SetReason(reason, "the write failed");
  }
  // Only a regular file can be cut back; a device or pipe (/dev/stdout, say) keeps what it took.
  if (!ok && S_ISREG(info.st_mode)) {
    while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
    }
  }
  // Close reports errors that a network file system keeps until then.
  if (::close(fd) != 0 && ok) {
    ok = false;
    SetReason(reason, SystemErrorText(errno));
  }
  ProbeAppend(TAppendStep::Closed);
  return ok;
}

}  // namespace ulvar
