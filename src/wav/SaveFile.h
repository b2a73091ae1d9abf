// The file a save writes, and how it comes to stand under its name. Used by the
// writer only; what it asks of the file system is TFileSystemAccess (WaveFile.h).
#pragma once

#include "wav/WaveFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace WaveFile {

// The file being saved. Where the file system allows, it is not under its name until
// it is complete: an unnamed file in the target's folder or, where the file system
// has no unnamed files, a hidden temporary one there. Where it has no links either,
// the name itself is created exclusively and written. Whatever is left of the file
// when it goes unfinished is removed.
class NewFile {
 public:
  NewFile(const std::string& name, const TFileSystemAccess& fileSystem);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(const std::uint8_t* bytes, std::size_t count);

  // Flushes the file to disk and gives it its name, unless the name was taken meanwhile.
  void publish();

 private:
  void link();
  // A hidden name in the target's folder that is free at the moment.
  std::string hiddenPath() const;
  void createHidden();
  // Whether the file system gives a file a second name, tried on the hidden file
  // under another hidden name. It shares the file's lock, so no other save takes
  // it for a stale one.
  bool linksWork();
  void dropHidden();

  const std::string& name_;
  const TFileSystemAccess& fs_;
  std::string folder_;
  std::string hidden_;  // empty for an unnamed file or the name itself
  bool named_ = false;  // written under the name itself, not yet finished
  int fd_ = -1;
};

}  // namespace WaveFile
