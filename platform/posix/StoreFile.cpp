/*
 * Gives a store random access to one file: reads at any offset, appends at the end, truncation, a
 * lock and a data flush, on a descriptor the object owns and closes when destroyed. Free functions
 * list a folder's entries, remove a file and flush a folder.
 */
#include "platform/StoreFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace ulvar {

namespace {

class TPosixStoreFile : public TStoreFile {
 public:
  explicit TPosixStoreFile(int fd) : Fd(fd) {}
  ~TPosixStoreFile() override { ::close(Fd); }

  uint64_t Size() const override {
    struct stat info {};
    // A failed fstat reads as size 0, the same as an empty file.
    return ::fstat(Fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }

  bool Read(uint64_t offset, void* data, size_t size, size_t& got) override {
    got = 0;
    // pread may return fewer bytes than asked, so it is repeated; end of file stops with true and
    // a short Got: reading 8 bytes at offset 6 of a 10-byte file gives 4.
    while (got < size) {
      const ssize_t n =
          ::pread(Fd, static_cast<char*>(data) + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  bool Append(const void* data, size_t size, std::string* reason) override {
    // Writes at the size found first rather than with O_APPEND, so a failure can cut the file back
    // to that size and leave no partial record.
    const uint64_t before = Size();
    size_t done = 0;
    while (done < size) {
      const ssize_t n =
          ::pwrite(Fd, static_cast<const char*>(data) + done, size - done, static_cast<off_t>(before + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that took nothing sets no errno; it is reported as ENOSPC.
        const int error = n < 0 ? errno : ENOSPC;
        if (reason != nullptr) *reason = SystemErrorText(error);
        while (::ftruncate(Fd, static_cast<off_t>(before)) != 0 && errno == EINTR) {
        }
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The flock belongs to this open file and ends when the destructor closes it; false while
  // another holder has it.
  bool TryLock() override { return ::flock(Fd, LOCK_EX | LOCK_NB) == 0; }

  bool Truncate(uint64_t size) override { return ::ftruncate(Fd, static_cast<off_t>(size)) == 0; }

  bool Sync(std::string* reason) override {
    // fdatasync flushes the data and the size, not every change of metadata.
    if (::fdatasync(Fd) == 0) return true;
    if (reason != nullptr) *reason = SystemErrorText(errno);
    return false;
  }

 private:
  const int Fd;
};

}  // namespace

std::unique_ptr<TStoreFile> TStoreFile::Open(const std::string& path, bool create, std::string* reason) {
  // New files get 0600, for the owner only; without Create a missing file fails.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    if (reason != nullptr) *reason = SystemErrorText(errno);
    return nullptr;
  }
  return std::make_unique<TPosixStoreFile>(fd);
}

std::vector<std::string> FilesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  // Entries come in readdir's order, unsorted, and folders are included; a folder that cannot be
  // opened gives an empty list.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool RemoveStoreFile(const std::string& path) {
  // A file that is already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace ulvar
