#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Guid.h"
#include "platform/posix/WriteAll.h"

namespace ulvar {

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside Path that no other writer picks: hidden, and ending in neither the file's own
// suffix nor anything a collector that reads "*.prom" or "*.csv" would take.
std::string TemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string unique = GuidToString(CreateGuid());
  return folder + "." + base + "." + unique.substr(1, 8) + ".tmp";
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, const std::string& data) {
  const std::string temporary = TemporaryName(path);
  // The usual permissions of a new file (0666 less the umask), as an append would create it.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      // A directory, device or pipe in the way is not replaced by a file.
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    ::fchmod(fd, existing.st_mode & 07777);
  }
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

}  // namespace ulvar
