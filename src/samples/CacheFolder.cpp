#include "samples/CacheFolder.h"

#include "common/FileSystemKinds.h"
#include "samples/SampleMessages.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace Tembrix {

namespace {

// Undoes the mount table's escapes: it writes a space, tab, newline or
// backslash in a field as \ooo.
std::string unescapeTable(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4;
    if (octal) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The options of a mount, split at the commas that are not escaped with a
// backslash (an overlay writes a comma or a backslash within a path so).
std::vector<std::string> splitOptions(const std::string& options) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == '\\' && i + 1 < options.size())
      parts.back() += options[++i];
    else if (options[i] == ',')
      parts.emplace_back();
    else
      parts.back() += options[i];
  }
  return parts;
}

// Why `folder` cannot be made when a file or a dangling symbolic link stands
// in its place or in place of a folder on its path: the words for the first
// such thing, or "" when there is none (the system's reason then tells).
std::string blockedBy(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(at, error);
    if (error || status.type() == std::filesystem::file_type::not_found) continue;
    if (status.type() == std::filesystem::file_type::symlink && !std::filesystem::exists(at, error))
      return SampleMessages::InPlaceOfFolder(at.string(), true, std::filesystem::read_symlink(at, error).string());
    if (!std::filesystem::is_directory(at, error))
      return SampleMessages::InPlaceOfFolder(at.string(), false, "");
    return "";
  }
  return "";
}

}  // namespace

std::string OverlayUpper(const std::string& table, dev_t device) {
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    // "<id> <parent> <major:minor> <root> <mount point> <options> [tags…] - <type> <source> <super options>"
    std::istringstream fields(line);
    std::string mountId, parentId, numbers, field;
    fields >> mountId >> parentId >> numbers;
    if (numbers != id) continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source, superOptions;
    if (!(fields >> type >> source >> superOptions) || type != "overlay") continue;
    for (const std::string& option : splitOptions(unescapeTable(superOptions)))
      if (option.rfind("upperdir=", 0) == 0) return option.substr(9);
    return "";
  }
  return "";
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = cache && *cache == '/' ? cache : home && *home ? std::filesystem::path(home) / ".cache" : "";
  return base.empty() ? "" : (base / "tembrix").string();
}

bool HeldInMemory(const std::string& folder) {
  std::string path = folder;
  for (int layers = 0; layers < 8; ++layers) {  // an overlay's upper layer may be an overlay too
    struct statfs kind {};
    struct stat node {};
    if (::statfs(path.c_str(), &kind) != 0 || ::stat(path.c_str(), &node) != 0)
      return layers == 0;  // a folder that cannot be looked at is no place for arrays
    if (FileSystemKinds::KeepsPagesInMemory(kind.f_type)) return true;
    if (kind.f_type != FileSystemKinds::Overlay) return false;
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream table;
    table << file.rdbuf();
    path = OverlayUpper(table.str(), node.st_dev);
    if (path.empty()) return false;
  }
  return true;
}

std::string DiskFolder() {
  const std::string folder = CacheFolder();
  std::error_code error;
  if (folder.empty()) return {};
  std::filesystem::create_directories(folder, error);
  return error || HeldInMemory(folder) ? "" : folder;
}

std::uint64_t FreeBytes(const std::string& folder) {
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 ? std::uint64_t{space.f_bavail} * space.f_frsize : 0;
}

std::string ReadyCacheFolder(std::uint64_t need, std::uint64_t asked) {
  const std::string folder = CacheFolder();
  if (folder.empty()) throw SampleMessages::MemoryRefusal(need);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    const std::string blocked = blockedBy(folder);
    throw blocked.empty() ? SampleMessages::FolderRefusal(need, folder, error.value())
                          : SampleMessages::FolderRefusal(need, folder, blocked);
  }
  if (HeldInMemory(folder)) throw SampleMessages::FolderRefusal(need, folder, SampleMessages::HeldInMemory);
  if (const std::uint64_t free = FreeBytes(folder); free < asked)
    throw SampleMessages::SpaceRefusal(need, folder, asked, free);
  return folder;
}

}  // namespace Tembrix
