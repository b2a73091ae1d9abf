// What the process can still be given: the system's figure, its memory groups
// and its address space.
#include "wav/AvailableMemory.h"
#include "WaveTestSupport.h"

#include <limits>

using namespace wavtest;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// A file tree standing for /proc and /sys/fs/cgroup.
class FakeSystem {
 public:
  void put(const std::string& relative, const std::string& text) const {
    std::filesystem::path p = dir_.path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::uint64_t available(std::uint64_t addressSpaceLimit = std::numeric_limits<std::uint64_t>::max()) const {
    return WaveFile::AvailableMemoryUnder(dir_.path().string(), addressSpaceLimit);
  }

 private:
  TempDir dir_;
};

TEST(WaveAvailableMemory, TheLeastOfTheSystemTheControlGroupsAndTheAddressSpace) {
  FakeSystem sys;
  EXPECT_EQ(sys.available(), std::numeric_limits<std::uint64_t>::max());  // nothing to read

  sys.put("proc/meminfo", "MemTotal:       24683728 kB\nMemFree:  1 kB\nMemAvailable:    8000000 kB\n");
  EXPECT_EQ(sys.available(), 8000000 * std::uint64_t(1024));

  // cgroup v1: the group's limit minus its usage without the inactive file cache,
  // and each group above it; the root's "no limit" is a huge number.
  sys.put("proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/a/b\n0::/\n");
  sys.put("sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", std::to_string(1024 * MiB));
  sys.put("sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", std::to_string(900 * MiB));
  sys.put("sys/fs/cgroup/memory/a/b/memory.stat", "cache 1\ninactive_file 7\ntotal_inactive_file " + std::to_string(300 * MiB) + "\n");
  sys.put("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  sys.put("sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(5000 * MiB));
  EXPECT_EQ(sys.available(), 424 * MiB);
  sys.put("sys/fs/cgroup/memory/a/memory.limit_in_bytes", std::to_string(500 * MiB));
  sys.put("sys/fs/cgroup/memory/a/memory.usage_in_bytes", std::to_string(200 * MiB));
  EXPECT_EQ(sys.available(), 300 * MiB);
  sys.put("sys/fs/cgroup/memory/a/memory.usage_in_bytes", std::to_string(600 * MiB));
  EXPECT_EQ(sys.available(), 0u);  // a group already above its limit

  // cgroup v2: "max" sets no limit; the parent's does.
  sys.put("proc/self/cgroup", "0::/user/app\n");
  sys.put("sys/fs/cgroup/user/app/memory.max", "max\n");
  sys.put("sys/fs/cgroup/user/app/memory.current", "123\n");
  sys.put("sys/fs/cgroup/user/memory.max", std::to_string(2048 * MiB));
  sys.put("sys/fs/cgroup/user/memory.current", std::to_string(1600 * MiB));
  sys.put("sys/fs/cgroup/user/memory.stat", "anon 5\ninactive_file " + std::to_string(64 * MiB) + "\n");
  EXPECT_EQ(sys.available(), 512 * MiB);

  // The address-space limit leaves what the process has not mapped yet.
  sys.put("proc/self/status", "Name:\tx\nVmPeak:\t  999999 kB\nVmSize:\t  102400 kB\n");
  EXPECT_EQ(sys.available(100 * MiB + 5 * MiB), 5 * MiB);
  EXPECT_EQ(sys.available(50 * MiB), 0u);
}

TEST(WaveAvailableMemory, TheRunningSystemsFigureIsWithinItsMemory) {
  std::uint64_t totalKiB = 0;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  while (meminfo >> key && key != "MemTotal:") {}
  meminfo >> totalKiB;
  const std::uint64_t available = WaveFile::SystemAvailableMemory();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, totalKiB * 1024);
}

}  // namespace
