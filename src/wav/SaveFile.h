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
// has no unnamed files, a hidden temporary one there, which gets the name by a link
// or, without links, by a rename that never replaces. Where it refuses both, the
// name itself is created exclusively and written. Whatever is left of the file when
// it goes unfinished is removed.
class NewFile {
 public:
  NewFile(const std::string& name, const TFileSystemAccess& fileSystem);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(const std::uint8_t* bytes, std::size_t count);

  // Flushes the file to disk, gives it its name unless the name was taken meanwhile,
  // and closes it. A failure removes the file from under the name again.
  void publish();

 private:
  // How the file comes to its name.
  enum class Way { LinkUnnamed, LinkHidden, RenameHidden, NameItself };

  void giveName();
  // A hidden name in the target's folder that is free at the moment.
  std::string hiddenPath() const;
  void createHidden();
  // Whether the file system links (LinkHidden) or renames without replacing
  // (RenameHidden) the hidden file, tried towards another hidden name; a rename
  // keeps that name. The file keeps its lock under either name, so no other save
  // takes it for a stale one.
  bool hiddenFileCan(Way way);
  void dropHidden();

  const std::string& name_;
  const TFileSystemAccess& fs_;
  std::string folder_;
  Way way_ = Way::LinkUnnamed;
  std::string hidden_;  // the hidden file's name, while it has one
  bool named_ = false;  // the file is under the name, but the save has not finished
  int fd_ = -1;
};

}  // namespace WaveFile
