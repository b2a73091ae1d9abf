// libFuzzer target: arbitrary bytes through GetWaveInfo and ReadWaveData, as the
// editor opens a file. Errors with a message are expected answers; anything else
// (a crash, a sanitizer report, a read outside the file) is a finding.
#include "wav/WaveFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
// The input lives in an in-memory file reached through /proc, so each run costs no disk.
int memoryFile = -1;
std::string memoryFilePath;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryFile = ::memfd_create("wav-input", MFD_CLOEXEC);
  if (memoryFile < 0) std::abort();
  memoryFilePath = "/proc/self/fd/" + std::to_string(memoryFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(memoryFile, 0) != 0 || ::pwrite(memoryFile, data, size, 0) != ssize_t(size)) std::abort();
  std::vector<double> left, right;
  try {
    TDateTime date = 0;
    WaveFile::TWaveInfo info;
    if (WaveFile::GetWaveInfo(memoryFilePath, date, info)) {
      // Arrays of exactly the frames announced, so a write past them shows up under the sanitizers.
      const std::uint64_t F = info.FramesInData();
      for (std::vector<double>* p : {&left, &right}) p->resize(F);
      const std::int32_t frames = WaveFile::ReadWaveData(info, false, left.data(), right.data());
      if (std::uint64_t(frames) > F || info.Buffer) std::abort();  // more than announced, or the file left open
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
