// Helpers for the tests of disk-backed blocks: folders and file systems of a
// test's own, and a child process for what may bring a process down.
#pragma once

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// A fresh folder under /var/tmp, removed at the end; `why` says when it is
// unusable or in memory, where nothing would ever go to disk.
struct DiskFolder {
  DiskFolder() {
    char name[] = "/var/tmp/tembrix-file-block-XXXXXX";
    struct statfs info {};
    if (::mkdtemp(name) == nullptr) why = std::strerror(errno);
    else if (::statfs(name, &info) == 0 && info.f_type == TMPFS_MAGIC) why = "/var/tmp is in memory";
    path = name;
  }
  ~DiskFolder() { std::filesystem::remove_all(path); }
  std::string path, why;
};

// File systems mounted in a fresh folder for one test. Each step notes how it
// is undone; the destructor undoes them all in reverse (unmount, detach the
// loop device) and removes the folder, also when the test failed.
class ScratchVolumes {
 public:
  ~ScratchVolumes() {
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) run(*undo);
  }
  std::string path(const std::string& name) const { return root_.path + "/" + name; }
  // A tmpfs of `size` ("48m") at path(name); "" or why it cannot be had.
  std::string mountTmpfs(const std::string& name, const std::string& size) {
    if (::geteuid() != 0) return "mounting a file system needs root";
    std::filesystem::create_directories(path(name));
    return mount("mount -t tmpfs -o size=" + size + " tembrix " + path(name), path(name));
  }
  // A sparse image path(image) of `bytes`, made by `mkfs` and mounted from a
  // loop device at path(name); "" or why it cannot be had.
  std::string mountImage(const std::string& name, const std::string& image, std::int64_t bytes, const std::string& mkfs) {
    if (::geteuid() != 0) return "mounting a file system needs root";
    std::filesystem::create_directories(path(name));
    if (!run("truncate -s " + std::to_string(bytes) + " " + path(image) + " && " + mkfs + " " + path(image)))
      return "cannot run " + mkfs;
    std::string device;
    if (FILE* out = ::popen(("losetup -f --show " + path(image) + " 2>/dev/null").c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) device.assign(line, std::strcspn(line, "\n"));
      if (::pclose(out) != 0) device.clear();
    }
    if (device.empty()) return "no loop device";
    undo_.push_back("losetup -d " + device);
    return mount("mount " + device + " " + path(name), path(name));
  }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string mount(const std::string& command, const std::string& at) {
    if (!run(command)) return "cannot " + command;
    undo_.push_back("umount " + at + " || umount -l " + at);
    return "";
  }
  struct Folder : DiskFolder {
    Folder() { why.clear(); }
  } root_;
  std::vector<std::string> undo_;
};

// How a child process ended: what its body said ("" when all was well), its
// exit status, or the signal that ended it.
struct ChildEnd {
  std::string said;
  int exitCode = -1;
  int signal = 0;
};

inline ChildEnd inChild(const std::function<std::string()>& body) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {"no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const std::string said = body();
    if (::write(pipe[1], said.data(), said.size()) < 0) ::_exit(99);
    ::_exit(0);
  }
  ::close(pipe[1]);
  ChildEnd end;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) end.said.append(chunk, std::size_t(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// The descriptors this process holds, and the first whose file lies in `folder`.
inline std::int64_t openFiles() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

inline int descriptorIn(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().rfind(folder + "/", 0) == 0)
      return std::stoi(entry.path().filename());
  }
  return -1;
}
