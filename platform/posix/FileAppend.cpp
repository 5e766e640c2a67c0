#include "platform/FileAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/WriteAll.h"

namespace ulvar {

namespace {

// Opens Path for appending under an exclusive lock, with what the file held when the lock was
// taken. No O_EXCL: which writer made the file must not matter, and it would refuse a link whose
// target does not exist yet.
int OpenLocked(const std::string& path, struct stat& info) {
  for (int tries = 0; tries < 8; ++tries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    ProbeAppend(TAppendStep::Opened);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      return -1;
    }
    // Removed while this one waited for the lock (a log rotated away, say): a record written
    // now would go nowhere.
    if (info.st_nlink > 0 || !S_ISREG(info.st_mode)) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header) {
  struct stat info {};
  int fd = OpenLocked(path, info);
  if (fd < 0) return false;
  // A header goes only into a file that holds nothing yet, judged under the lock.
  const bool withHeader = !header.empty() && S_ISREG(info.st_mode) && info.st_size == 0;
  const std::string whole = withHeader ? header + data : std::string();
  const std::string& out = withHeader ? whole : data;
  bool ok = WriteAll(fd, out.data(), out.size()) && ProbeAppend(TAppendStep::Written);
  // Only a regular file can be cut back; a device or pipe (/dev/stdout, say) keeps what it took.
  if (!ok && S_ISREG(info.st_mode)) {
    while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
    }
  }
  // Close reports errors that a network file system keeps until then.
  if (::close(fd) != 0) ok = false;
  ProbeAppend(TAppendStep::Closed);
  return ok;
}

}  // namespace ulvar
