// Files the program keeps its own data in (the outbox's journal): binary, read and appended by
// offset, and flushed to the disk when the caller says so rather than on every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulvar {

class TStoreFile {
 public:
  // Opens Path for reading and appending, creating it when Create is set and it is missing. Path is
  // in the program's form for file names. nullptr on failure, with the system's words in Reason.
  static std::unique_ptr<TStoreFile> Open(const std::string& path, bool create, std::string* reason);
  virtual ~TStoreFile() = default;

  virtual uint64_t Size() const = 0;
  // Up to Size bytes from Offset; fewer at the end of the file; false on a read error.
  virtual bool Read(uint64_t offset, void* data, size_t size, size_t& got) = 0;
  // Data at the end, whole or not at all: a write that fails is cut back off.
  virtual bool Append(const void* data, size_t size, std::string* reason) = 0;
  virtual bool Truncate(uint64_t size) = 0;
  // What was appended reaches the disk before this returns.
  virtual bool Sync(std::string* reason) = 0;
  // Takes the file's lock, which other programs that use it take too, for as long as it is open;
  // false at once when another holds it.
  virtual bool TryLock() = 0;
};

// The names (not paths) of the files in Folder; empty when it cannot be read.
std::vector<std::string> FilesInFolder(const std::string& folder);
bool RemoveStoreFile(const std::string& path);
// A new name of a file in the folder reaches the disk (POSIX; Windows does so by itself).
void SyncFolder(const std::string& folder);

}  // namespace ulvar
