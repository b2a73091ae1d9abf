// File systems a test makes for itself: tmpfs, images on loop devices, bind
// mounts, flags on folders. Each step that succeeded is undone when the object
// goes, the last first, also when the test fails half way.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class ScratchMounts {
 public:
  ScratchMounts() {
    if (::geteuid() != 0) why_ = "mounting a file system needs root";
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
    undo_.push_back("losetup -d " + device);
    const std::string mount = type == "exfat" ? "mount.exfat-fuse " : "mount -o " + mountOptions + " ";
    return Run("mkdir -p " + folder + " && " + mount + device + " " + folder, "umount " + folder + " || umount -l " + folder);
  }

 private:
  static bool quietly(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
  }

  std::vector<std::string> undo_;
  std::string why_;
};
