#include "wav/SaveFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace WaveFile {

namespace {

std::string systemError(int error) { return std::strerror(error); }

[[noreturn]] void createFailed(const std::string& fileName, int error) {
  throw EFCreateError("Cannot create file \"" + fileName + "\". " + systemError(error));
}

[[noreturn]] void writeFailed(const std::string& fileName, int error) {
  throw EWriteError("Cannot write file \"" + fileName + "\". " + systemError(error));
}

// Hidden temporary names of the writer: this prefix and six letters or digits. While
// a save uses one it holds a lock on the file, so a name whose file nobody locks was
// left by a save that never finished.
constexpr char hiddenPrefix[] = ".tembrix-save-";
constexpr std::size_t hiddenNameLength = sizeof hiddenPrefix - 1 + 6;

// The folder of a path, and the name in it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the hidden temporary files in `folder` that no running save holds.
void removeStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != hiddenNameLength || name.compare(0, sizeof hiddenPrefix - 1, hiddenPrefix) != 0)
      continue;
    int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether a link or a rename without replacing failed because the file system has
// no such thing at all.
bool noLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }
bool noRenames(int error) { return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

constexpr TFileSystemAccess realFileSystem{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::write, ::fsync, ::close, ::linkat, ::renameat2, ::unlink};

}  // namespace

NewFile::NewFile(const std::string& name, const TFileSystemAccess& fileSystem) : name_(name), fs_(fileSystem) {
  const auto [folder, base] = splitPath(name);
  folder_ = folder;
  // The name is checked now, so that a taken one is reported before any writing;
  // giving the name or the exclusive creation checks again and never replaces.
  struct stat info {};
  if (base.empty()) createFailed(name, EISDIR);
  if (::lstat(name.c_str(), &info) == 0) createFailed(name, EEXIST);
  if (errno != ENOENT) createFailed(name, errno);
  // The mode as for any new file: the kernel takes the umask off it.
  fd_ = fs_.Open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) createFailed(name, errno);
  removeStaleTemporaries(folder_);
  createHidden();
  for (Way way : {Way::LinkHidden, Way::RenameHidden}) {
    if (hiddenFileCan(way)) {
      way_ = way;
      return;
    }
  }
  dropHidden();
  fd_ = fs_.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) createFailed(name, errno);
  way_ = Way::NameItself;
  named_ = true;
}

NewFile::~NewFile() {
  if (fd_ >= 0) fs_.Close(fd_);
  if (!hidden_.empty()) fs_.Unlink(hidden_.c_str());
  if (named_) fs_.Unlink(name_.c_str());  // put there by this save, which did not finish
}

void NewFile::write(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = fs_.Write(fd_, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeFailed(name_, errno);
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

void NewFile::publish() {
  if (fs_.Fsync(fd_) != 0) writeFailed(name_, errno);
  if (way_ != Way::NameItself) giveName();
  // Some file systems report a failed write only when the file is closed.
  if (fs_.Close(std::exchange(fd_, -1)) != 0) writeFailed(name_, errno);
  named_ = false;
  // The hidden name of a linked file. Should it stay, the next save removes it: the
  // file is no longer locked.
  if (!hidden_.empty()) fs_.Unlink(std::exchange(hidden_, {}).c_str());
  // The new name itself reaches the disk with the folder; the file is complete
  // whether or not the file system can flush a folder.
  const int folder = fs_.Open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder >= 0) {
    fs_.Fsync(folder);
    fs_.Close(folder);
  }
}

void NewFile::giveName() {
  int given;
  if (way_ == Way::LinkUnnamed) {
    // Linking the descriptor itself needs a capability that ordinary users lack;
    // its name under /proc does the same without one.
    given = fs_.LinkAt(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH);
    if (given != 0 && errno != EEXIST) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      given = fs_.LinkAt(AT_FDCWD, self.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW);
    }
  } else if (way_ == Way::LinkHidden) {
    given = fs_.LinkAt(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name_.c_str(), 0);
  } else {
    given = fs_.RenameAt2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE);
    if (given == 0) hidden_.clear();
  }
  if (given != 0) createFailed(name_, errno);
  named_ = true;
}

std::string NewFile::hiddenPath() const {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = hiddenPrefix;
  for (int k = 0; k < 6; ++k) name += letters[random() % (sizeof letters - 1)];
  return (folder_ == "/" ? "" : folder_) + "/" + name;
}

void NewFile::createHidden() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = hiddenPath();
    int fd = fs_.Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      createFailed(name_, errno);
    }
    // Another save may have taken it for a stale one before the lock: then it is
    // no longer under that name, and another name is tried.
    struct stat mine {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
      fd_ = fd;
      hidden_ = path;
      return;
    }
    fs_.Close(fd);
  }
  createFailed(name_, EEXIST);
}

bool NewFile::hiddenFileCan(Way way) {
  const bool link = way == Way::LinkHidden;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = hiddenPath();
    if (link ? fs_.LinkAt(AT_FDCWD, hidden_.c_str(), AT_FDCWD, probe.c_str(), 0) == 0
             : fs_.RenameAt2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, probe.c_str(), RENAME_NOREPLACE) == 0) {
      if (link) {
        fs_.Unlink(probe.c_str());
      } else {
        hidden_ = probe;
      }
      return true;
    }
    if (link ? noLinks(errno) : noRenames(errno)) return false;
    if (errno != EEXIST) createFailed(name_, errno);
  }
  createFailed(name_, EEXIST);
}

void NewFile::dropHidden() {
  fs_.Close(std::exchange(fd_, -1));
  fs_.Unlink(std::exchange(hidden_, {}).c_str());
}

const TFileSystemAccess& RealFileSystem() { return realFileSystem; }

}  // namespace WaveFile
