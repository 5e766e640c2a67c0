#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Guid.h"
#include "platform/SystemError.h"
#include "platform/posix/WriteAll.h"

namespace ulvar {

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside Path that no other writer picks: hidden, and ending in neither the file's own
// suffix nor anything a collector that reads "*.prom" or "*.csv" would take. Short, so that it fits
// wherever Path's own name fits.
std::string TemporaryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string unique = GuidToString(CreateGuid());
  return folder + ".ulvar-" + unique.substr(1, 8) + ".tmp";
}

// The file that Path finally names: symbolic links followed, each relative one from its own folder.
// False (ELOOP) for a loop or too deep a chain.
bool FinalName(std::string path, std::string& final) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      final = path;
      return true;
    }
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return false;
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] == '/' || path.find('/') == std::string::npos)
      path = target;
    else
      path = Folder(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool ReplaceWholeFile(const std::string& given, const std::string& data, std::string* reason) {
  auto fail = [&](int error) {
    if (reason != nullptr) *reason = SystemErrorText(error);
    return false;
  };
  std::string path;
  if (!FinalName(given, path)) return fail(errno);
  const std::string temporary = TemporaryName(path);
  // The usual permissions of a new file (0666 less the umask), as an append would create it.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      // A directory, device or pipe in the way is not replaced by a file.
      ::close(fd);
      ::unlink(temporary.c_str());
      if (reason != nullptr) *reason = S_ISDIR(existing.st_mode) ? "a folder is in the way" : "not a file";
      return false;
    }
    ::fchmod(fd, existing.st_mode & 07777);
  }
  int error = 0;
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return fail(error != 0 ? error : EIO);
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
