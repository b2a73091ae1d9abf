// Helpers shared by the WAV tests: a temporary folder, a check for free space, and a
// load that copies the reader's results out of the library's buffers. (WaveBuilder.h
// builds the files.)
#pragma once

#include "dsp/IPPDynamic.h"
#include "dsp/LoadExternal.h"
#include "samples/SampleArrays.h"
#include "wav/WaveFile.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wavtest {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tembrix-wav-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
    return file(name);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library's buffers, released when the holder goes.
struct Buffers {
  pDoubleArray time = nullptr, left = nullptr, right = nullptr;
  ~Buffers() {
    for (pDoubleArray p : {time, left, right})
      if (p != nullptr) IPPDynamic::IIPP_Free(p);
  }
};

// Fills b with new buffers holding `frames` frames at `rate`: ramps on both channels.
inline void fillRamps(Buffers& b, int frames, std::uint32_t rate) {
  b.time = IPPDynamic::IIPP_MallocDouble(frames);
  b.left = IPPDynamic::IIPP_MallocDouble(frames);
  b.right = IPPDynamic::IIPP_MallocDouble(frames);
  for (int j = 0; j < frames; ++j) {
    b.time[j] = double((j + 1) / static_cast<long double>(rate));
    b.left[j] = j % 30000;
    b.right[j] = -(j % 20000);
  }
}

struct Loaded {
  bool isWave = false;
  TDateTime date = 0;
  std::int32_t frames = 0;
  std::vector<double> time, left, right;
  WaveFile::TWaveInfo info;  // what the read found; its file is closed
};

// GetWaveInfo and, when it accepts the file, ReadWaveData into buffers of the
// reader's length from the library, as the editor loads: memory one load gave
// back may come to the next one. The time line is the file's rate's.
inline Loaded load(const std::string& path, bool reverse = false) {
  Loaded r;
  r.isWave = WaveFile::GetWaveInfo(path, r.date, r.info);
  if (!r.isWave) return r;
  const std::uint64_t F = r.info.FramesInData();
  Buffers b;
  if (F > 0)
    for (pDoubleArray* p : {&b.left, &b.right}) *p = IPPDynamic::IIPP_MallocDouble(int(Tembrix::BufferLength(F)));
  r.frames = WaveFile::ReadWaveData(r.info, reverse, b.left, b.right);
  if (r.frames > 0) {
    const WaveFile::TTimeLine line(r.info.SampleRate);
    for (std::int32_t i = 0; i < r.frames; ++i) r.time.push_back(line[i]);
    r.left.assign(b.left, b.left + r.frames);
    r.right.assign(b.right, b.right + r.frames);
  }
  return r;
}

// Loads the signal-processing library once for the whole test program.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(LoadExternal::LoadDynamicIIPP()); }
  void TearDown() override { LoadExternal::FreeDynamicIIPP(); }
};

}  // namespace wavtest
