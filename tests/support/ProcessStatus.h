// This process as /proc shows it, for the tests and the memory benchmarks, and
// a child process to run what may end a process.
#pragma once

#include "MemoryGroup.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A size field of /proc/self/status ("VmRSS:", "VmHWM:" …) in bytes; -1 if absent.
inline long long statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
  return -1;
}

// The descriptors this process holds open, each with the path it names.
inline std::vector<std::pair<int, std::string>> openFiles() {
  std::vector<std::pair<int, std::string>> files;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
    files.emplace_back(std::stoi(fd.path().filename()), std::filesystem::read_symlink(fd.path(), error).string());
  return files;
}
inline std::ptrdiff_t openDescriptors() { return std::ptrdiff_t(openFiles().size()); }
// The descriptors of the files open in `folder` (unnamed ones included).
inline std::vector<int> openFilesIn(const std::string& folder) {
  std::vector<int> fds;
  for (const auto& [fd, path] : openFiles())
    if (path.starts_with(folder + "/")) fds.push_back(fd);
  return fds;
}

// How a child ended: what its body said ("" when all was well), and the
// signal that ended it (or minus its exit status). `Survived`: all went well.
using ChildEnd = std::pair<std::string, int>;
inline const ChildEnd Survived{"", 0};

// Runs `body` in a child process, in `group` when one is given, so that a
// fault or a kill ends only the child.
inline ChildEnd inChild(const std::function<std::string()>& body, const MemoryGroup* group = nullptr) {
  constexpr std::size_t room = 4096;
  auto* said = static_cast<char*>(::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  const std::string procs = group ? group->procs() : "";
  std::fflush(nullptr);  // else the child would print what is buffered here once more
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string text = group && !MemoryGroup::join(procs.c_str()) ? "cannot join the memory group" : body();
    std::snprintf(said, room, "%s", text.c_str());
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const ChildEnd end{said, WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status)};
  ::munmap(said, room);
  return end;
}
