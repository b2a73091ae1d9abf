// A memory control group (cgroup v1) of its own for a test's processes: the
// kernel then runs out of memory, and kills, inside it instead of the machine.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class MemoryGroup {
 public:
  // A new group under the process's own, limited to `limit` bytes (swap
  // included where the kernel counts it). Check why() before using it.
  MemoryGroup(const std::string& name, std::uint64_t limit) {
    const std::string parent = ownGroup();
    if (parent.empty() || !std::filesystem::exists(parent + "/memory.limit_in_bytes")) {
      why_ = "no cgroup v1 memory group";
      return;
    }
    const std::string path = parent + "/" + name + "-" + std::to_string(::getpid());
    if (::mkdir(path.c_str(), 0755) != 0) {
      why_ = std::string("memory groups are not writable: ") + std::strerror(errno);
      return;
    }
    path_ = path;
    if (!write("memory.limit_in_bytes", std::to_string(limit))) why_ = "the limit cannot be set";
    if (std::filesystem::exists(path_ + "/memory.memsw.limit_in_bytes"))  // no swapping instead
      write("memory.memsw.limit_in_bytes", std::to_string(limit));
  }
  ~MemoryGroup() {
    if (path_.empty()) return;
    for (int i = 0; i < 100 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i) ::usleep(20000);
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  // Empty when the group is there to use; otherwise why it is not.
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }
  // The file that takes a process into the group: write its id there.
  std::string procs() const { return path_ + "/cgroup.procs"; }
  // The most the group's processes have used at once, in bytes.
  std::uint64_t peak() const {
    std::uint64_t bytes = 0;
    std::ifstream(path_ + "/memory.max_usage_in_bytes") >> bytes;
    return bytes;
  }

  // Starts the peak over from what the group uses now.
  void resetPeak() const { write("memory.max_usage_in_bytes", "0"); }
  // A figure of the group's memory.stat in bytes ("cache", "rss", "dirty" …); 0 when missing.
  std::uint64_t stat(const std::string& key) const {
    std::ifstream in(path_ + "/memory.stat");
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value)
      if (name == key) return value;
    return 0;
  }

  // Moves the calling process into the group at `procsPath`; only plain system
  // calls, so a child may call it between fork and exec.
  static bool join(const char* procsPath) {
    const int fd = ::open(procsPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char pid[24];
    const int n = std::snprintf(pid, sizeof pid, "%d", int(::getpid()));
    const bool ok = ::write(fd, pid, std::size_t(n)) == n;
    ::close(fd);
    return ok;
  }

 private:
  // The process's own memory group, or "" when it has none.
  static std::string ownGroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      if (line.compare(colon + 1, 8, "memory:/") == 0) return "/sys/fs/cgroup/memory" + line.substr(colon + 8);
    }
    return "";
  }
  bool write(const std::string& file, const std::string& text) const {
    std::ofstream out(path_ + "/" + file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  std::string path_;
  std::string why_;
};
