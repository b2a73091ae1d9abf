// File systems a test makes for itself: tmpfs, images on loop devices, bind
// mounts, flags on folders. Each step that succeeded is undone when the object
// goes, the last first, also when the test fails half way. The mounts live in
// a mount namespace of the process's own, entered by its first ScratchMounts,
// and the programs it runs (shells, FUSE daemons) in a process namespace
// whose first process ends with this one: a test killed half way (a crash,
// ctest's timeout) takes its namespaces with it, every mount and daemon, and
// each loop device goes with the last use of its file system.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class ScratchMounts {
 public:
  ScratchMounts() { why_ = ::geteuid() != 0 ? "mounting a file system needs root" : namespaces().why; }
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
    const bool mounted =
        Run("mkdir -p " + folder + " && " + mount + device + " " + folder, "umount " + folder + " || umount -l " + folder);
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
  // The namespaces, entered once: why not, or "", and the process
  // namespace of the programs mounts run (this process creates its threads
  // in its own, the only one where it can).
  struct Namespaces {
    std::string why;
    int programs = -1, own = -1;
  };
  static const Namespaces& namespaces() {
    static const Namespaces entered = [] {
      Namespaces ns;
      ns.own = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
      if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ns.why = std::string("no namespaces of its own: ") + std::strerror(errno);
      const pid_t first = ns.why.empty() ? ::fork() : -1;
      if (first == 0) {  // reaps the namespace's orphans until this process ends
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close_range(0, ~0U, 0);  // holds no file of the test's open
        for (;;)
          if (::wait(nullptr) < 0) ::sleep(1);
      }
      if (first > 0) ns.programs = ::open(("/proc/" + std::to_string(first) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
      if (::setns(ns.own, CLONE_NEWPID) != 0 || (ns.why.empty() && ns.programs < 0))
        ns.why = "no process namespace for the programs that mount";
      return ns;
    }();
    return entered;
  }
  static bool quietly(const std::string& command) {
    const Namespaces& ns = namespaces();
    ::setns(ns.programs, CLONE_NEWPID);
    const bool done = std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    ::setns(ns.own, CLONE_NEWPID);
    return done;
  }

  std::vector<std::string> undo_;
  std::string why_;
};

// The bytes free to this process on the file system that holds `folder`.
inline std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 ? std::uint64_t{space.f_bavail} * space.f_frsize : 0;
}

// Why a test cannot write `bytes` into `folder`: too little space, with the
// figures; "" when it can.
inline std::string lackOfSpace(const std::string& folder, std::uint64_t bytes) {
  const std::uint64_t free = freeBytes(folder);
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
