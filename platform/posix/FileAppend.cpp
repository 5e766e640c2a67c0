#include "platform/FileAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ulvar {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Opens Path for appending under an exclusive lock, telling whether this call created the file.
int OpenLocked(const std::string& path, bool& created, struct stat& info) {
  for (int tries = 0; tries < 8; ++tries) {
    created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    // Another writer's append between taking the length and writing would be cut by a roll-back.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      return -1;
    }
    // A writer that created the file and failed has removed it while this one waited for the lock.
    if (info.st_nlink > 0 || !S_ISREG(info.st_mode)) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

bool AppendWholeToFile(const std::string& path, const std::string& data, const std::string& header) {
  bool created = false;
  struct stat info {};
  int fd = OpenLocked(path, created, info);
  if (fd < 0) return false;
  bool ok = false;
  if (!header.empty() && S_ISREG(info.st_mode) && info.st_size == 0) {
    const std::string whole = header + data;
    ok = WriteAll(fd, whole.data(), whole.size());
  } else {
    ok = WriteAll(fd, data.data(), data.size());
  }
  // Only a regular file can be cut back; a device or pipe (/dev/stdout, say) keeps what it took.
  if (!ok && S_ISREG(info.st_mode)) {
    if (created) ::unlink(path.c_str());
    while (::ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
    }
  }
  // Close reports errors that a network file system keeps until then.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace ulvar
