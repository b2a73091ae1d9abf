// Saving on a real exFAT file system, as recordings arrive on memory cards and USB
// sticks: it has neither unnamed files nor links.
#include "WaveTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>

using namespace wavtest;

namespace {

::testing::Environment* const library = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// Runs a shell command quietly and returns its first line of output; nullopt when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0) return std::nullopt;
  std::string text = got ? line : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A small exFAT image on a loop device, mounted through FUSE in a fresh folder.
// `unavailable` says why, when this machine cannot mount one.
class ExfatVolume {
 public:
  explicit ExfatVolume(std::uint64_t bytes) : unavailable(mount(bytes)) {}
  ~ExfatVolume() {
    if (mounted_) run("umount " + mountPoint().string());
    if (!loop_.empty()) run("losetup -d " + loop_);
  }
  std::string file(const std::string& name) const { return (mountPoint() / name).string(); }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint())) names.insert(entry.path().filename());
    return names;
  }

 private:
  std::filesystem::path mountPoint() const { return dir_.path() / "card"; }
  std::string mount(std::uint64_t bytes) {
    if (::geteuid() != 0) return "mounting a file system needs root";
    const std::string image = dir_.file("card.img");
    std::ofstream(image).close();
    std::filesystem::resize_file(image, bytes);
    if (!run("mkfs.exfat " + image)) return "mkfs.exfat failed (package exfatprogs)";
    // Tests running side by side can pick the same free device; the loser tries again.
    std::optional<std::string> device;
    for (int attempt = 0; attempt < 5 && (!device || device->empty()); ++attempt)
      device = run("losetup -f --show " + image);
    if (!device || device->empty()) return "no free loop device";
    loop_ = *device;
    std::filesystem::create_directory(mountPoint());
    if (!run("mount.exfat-fuse " + loop_ + " " + mountPoint().string()))
      return "mount.exfat-fuse failed (package exfat-fuse, /dev/fuse)";
    mounted_ = true;
    return {};
  }
  TempDir dir_;
  std::string loop_;
  bool mounted_ = false;

 public:
  const std::string unavailable;  // why this machine cannot mount one; empty when mounted
};

class ExfatSave : public ::testing::Test {
 protected:
  Buffers b;
  void fill(int frames) { fillRamps(b, frames, 44100); }
  void save(const std::string& path, int frames) {
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, frames);
  }
};

#define SKIP_WITHOUT(volume) \
  if (!(volume).unavailable.empty()) GTEST_SKIP() << "no exFAT volume: " << (volume).unavailable

TEST_F(ExfatSave, SavesTheWholeRecordingAndNothingElse) {
  ExfatVolume card(16 << 20);
  SKIP_WITHOUT(card);
  fill(50000);
  save(card.file("out.wav"), 50000);
  EXPECT_EQ(card.listing(), std::set<std::string>{"out.wav"});
  Loaded r = load(card.file("out.wav"));
  ASSERT_TRUE(r.isWave);
  EXPECT_EQ(r.info.SampleRate, 44100u);
  ASSERT_EQ(r.frames, 50000);
  EXPECT_EQ(r.left.back(), b.left[49999]);
  EXPECT_EQ(r.right.back(), b.right[49999]);
}

TEST_F(ExfatSave, AnExistingNameIsRefusedAndLeftAsItWas) {
  ExfatVolume card(16 << 20);
  SKIP_WITHOUT(card);
  fill(10);
  const std::string path = card.file("keep.wav");
  std::ofstream(path) << "precious";
  try {
    save(path, 10);
    FAIL() << "saved";
  } catch (const WaveFile::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". File exists");
  }
  EXPECT_EQ(readFile(path), "precious");
  EXPECT_EQ(card.listing(), std::set<std::string>{"keep.wav"});
}

TEST_F(ExfatSave, AWriteThatFailsOnAFullCardLeavesNothing) {
  ExfatVolume card(8 << 20);
  SKIP_WITHOUT(card);
  const int frames = 3'000'000;  // 12 MB on an 8 MiB card
  fill(frames);
  const std::string path = card.file("big.wav");
  try {
    save(path, frames);
    FAIL() << "saved";
  } catch (const WaveFile::EWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + path + "\". No space left on device");
  }
  EXPECT_EQ(card.listing(), std::set<std::string>{});
}

}  // namespace
