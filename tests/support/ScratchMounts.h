// File systems a test makes for itself: tmpfs, images on loop devices, bind
// mounts, flags on folders. Each step that succeeded is undone when the object
// goes, the last first, also when the test fails half way. The mounts live in
// a mount namespace of the process's own, entered by its first ScratchMounts,
// which ends with the process: a test killed half way (a crash, ctest's
// timeout) leaves no mount and no FUSE daemon, and each loop device goes with
// the last use of its file system.
#pragma once

#include "common/FileSystemKinds.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class ScratchMounts {
 public:
  ScratchMounts() {
    static const std::string entered = ::geteuid() != 0 ? "mounting a file system needs root" : enter();
    why_ = entered;
  }
  ~ScratchMounts() {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) quietly(*undo);
  }
  ScratchMounts(const ScratchMounts&) = delete;
  ScratchMounts& operator=(const ScratchMounts&) = delete;

  // Empty while every step succeeded; otherwise the first that failed.
  const std::string& why() const { return why_; }

  // Runs a shell command quietly; when it succeeds, `undo` runs at the end.
  bool Run(const std::string& command, const std::string& undo = "") {
    if (!why_.empty()) return false;
    if (!quietly(command)) why_ = "failed: " + command;
    else if (!undo.empty()) undo_.push_back(undo);
    return why_.empty();
  }
  // A tmpfs of `size` ("8m") on `folder`.
  bool Tmpfs(const std::string& folder, const std::string& size) {
    return Run("mkdir -p " + folder + " && mount -t tmpfs -o size=" + size + " tmpfs " + folder, "umount -l " + folder);
  }
  // A fresh file system of `type` ("ext4", "exfat": through FUSE) in a sparse
  // image of `bytes`, on a loop device, mounted on `folder`.
  bool Image(const std::string& type, const std::string& image, std::uint64_t bytes, const std::string& folder,
             const std::string& mkfsOptions = "", const std::string& mountOptions = "defaults") {
    if (!Run("truncate -s " + std::to_string(bytes) + " " + image + " && mkfs." + type + " " + mkfsOptions + " " + image))
      return false;
    // Tests running side by side can pick the same free device; the loser tries again.
    std::string device;
    for (int attempt = 0; attempt < 5 && device.empty(); ++attempt)
      if (FILE* pipe = ::popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r")) {
        char line[128] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        if (::pclose(pipe) == 0 && got) device = std::string(line).substr(0, std::string(line).find('\n'));
      }
    if (device.empty()) return Run("false # no free loop device");
    const std::string mount = type == "exfat" ? "mount.exfat-fuse " : "mount -o " + mountOptions + " ";
    const std::string undo = "umount " + folder + " || umount -l " + folder;
    const bool mounted = Run("mkdir -p " + folder + " && " + mount + device + " " + folder, undo);
    quietly("losetup -d " + device);  // at once, or once its file system is unmounted
    return mounted;
  }
  // An ext4 disk of 256 MiB on `disk` whose image, `backing`/disk.img, lies on
  // a tmpfs of 48 MiB on `backing`: once that tmpfs is full (fillUp), writing
  // a block of the disk that has no room there yet fails, as a failing disk's
  // writes do. Nothing of it outlives the namespace.
  bool DiskOnTmpfs(const std::string& backing, const std::string& disk) {
    return Tmpfs(backing, "48m") &&
           Image("ext4", backing + "/disk.img", 256 << 20, disk, "-q -b 4096 -O ^has_journal", "noinit_itable");
  }

 private:
  static bool quietly(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
  }
  // Enters the namespace; why it could not, or "".
  static std::string enter() {
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (const pid_t between = ::fork(); between == 0) {
      if (::fork() == 0) keep(alive[0]);
      ::_exit(0);
    } else if (between > 0) {
      ::waitpid(between, nullptr, 0);
    }
    ::close(alive[0]);  // alive[1] stays open until this process ends
    return "";
  }
  // The namespace's keeper, outside the test's tree of processes (which
  // ctest's timeout kills): once the test's process has ended (`alive` reads
  // its end), it ends the namespace's other processes and only then itself. A
  // FUSE daemon that is the last process of its namespace would wait for ever
  // on its own mount as it goes.
  [[noreturn]] static void keep(int alive) {
    ::dup2(alive, 0);
    ::close_range(1, ~0U, 0);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/ns/mnt");
    for (bool others = true; others; ::usleep(100000)) {
      others = false;
      for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::error_code gone;
        const int pid = std::atoi(process.path().filename().c_str());
        if (pid > 0 && pid != ::getpid() && std::filesystem::read_symlink(process.path() / "ns/mnt", gone) == own)
          others = ::kill(pid, SIGKILL) == 0 || others;
      }
    }
    ::_exit(0);
  }

  std::vector<std::string> undo_;
  std::string why_;
};

// A fresh folder for a test's files on a disk, never in memory, where nothing
// would go to disk: in the first of $TMPDIR, /var/tmp, /tmp and the working
// folder whose file system keeps its pages on disk and that `takes` (by
// default every such one). Removed with all in it at the end; `why` says
// when there is none.
struct DiskFolder {
  explicit DiskFolder(const std::function<bool(const std::string&)>& takes = {}) {
    std::vector<std::string> parents = {"/var/tmp", "/tmp", std::filesystem::current_path().string()};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) parents.insert(parents.begin(), tmp);
    for (const std::string& parent : parents) {
      std::string name = parent + "/tembrix-disk-XXXXXX";
      struct statfs kind {};
      if (::mkdtemp(name.data()) == nullptr) continue;
      if (::statfs(name.c_str(), &kind) == 0 && !FileSystemKinds::KeepsPagesInMemory(kind.f_type) &&
          (!takes || takes(name))) {
        path = name;
        return;
      }
      std::filesystem::remove_all(name);
    }
    why = "$TMPDIR, /var/tmp, /tmp and the working folder are held in memory or refused";
  }
  ~DiskFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  DiskFolder(const DiskFolder&) = delete;
  DiskFolder& operator=(const DiskFolder&) = delete;
  std::string path, why;
};

// The bytes free to this process on the file system that holds `folder`.
inline std::int64_t freeBytes(const std::string& folder) {
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 ? std::int64_t(space.f_bavail * space.f_frsize) : 0;
}

// Why a test cannot write `bytes` into `folder`: too little space, with the
// figures; "" when it can.
inline std::string lackOfSpace(const std::string& folder, std::int64_t bytes) {
  const std::int64_t free = freeBytes(folder);
  return free >= bytes ? "" : "the test needs " + std::to_string(bytes >> 20) + " MiB free in " + folder + ", " +
                                  std::to_string(free >> 20) + " MiB are";
}

// Fills the file system that holds `folder` (the last write always fails);
// false if it did not fill up.
inline bool fillUp(const std::string& folder) {
  const std::string filler = folder + "/filler";
  const std::string command = "(cat /dev/zero >" + filler + "; sync -f " + folder + "; cat /dev/zero >>" + filler + ")";
  return std::system((command + " 2>/dev/null").c_str()) != -1 && freeBytes(folder) == 0;
}
