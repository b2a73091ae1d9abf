// A one-hour 44.1 kHz stereo recording (158.76 M frames) whose arrays live in
// an unnamed file on disk, because the document's memory probe says memory
// cannot hold them (it answers the memory beside the arrays and a little):
//   disk open - TTembrixDocument::ReadFile in a fresh process, against an
//               anchor process that reads the same file and writes 16 bytes a
//               frame (both channels' doubles) sequentially to an unnamed file
//               in the same folder, in 1 MiB writes, then fsync. The two
//               alternate, five of each, medians compared (goal 1.3 x); each
//               reports its peak resident set, the open also the cache
//               folder's bytes per frame (goal 16.8).
//   disk cut  - ten seconds removed at 10 % (RemoveFrames, which moves the
//               frames before the cut, the seam's summary included) against
//               copying the same bytes within a file: two files in the cache
//               folder holding the two channels, the same ranges moved with
//               pread and pwrite in the cut's slices of 2 MiB, channel after
//               channel, then fsync. The
//               two alternate, five of each, medians compared (goal 1.3 x);
//               between runs all is written back and dropped, so each run
//               starts from pages on disk.
// The machine's load average goes beside the figures. The recording and the
// cache folder ($XDG_CACHE_HOME, set for this run) live in a fresh folder under
// $TEMBRIX_BENCH_FOLDER, else /var/tmp (kept off memory-backed file systems),
// removed at the end. A run takes about ten minutes and writes some 50 GB;
// --benchmark_filter=Open or =Cut runs one of the two.
#include "ProcessStatus.h"
#include "blockmove/BlockMove.h"
#include "blockmove/CpuIdent.h"
#include "dsp/IPPDynamic.h"
#include "editor/TembrixDocument.h"
#include "support/BenchRecording.h"
#include "wav/WaveFile.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::int64_t kFrames = 3600LL * kRate;
constexpr double kMs = 1e6;
constexpr double kMiB = 1048576.0;

std::filesystem::path workDir;
std::string selfPath;
std::string hourFile;

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void report(const std::string& name, double value) { std::printf("%s %.0f\n", name.c_str(), value); }

// The document's probe: room for everything but the arrays, so they go to disk.
void forceDisk(TTembrixDocument& doc) {
  doc.SetMemoryProbe([] { return Tembrix::MemoryBesideArrays(kFrames) + (std::uint64_t{16} << 20); });
}

// ---------------------------------------------------------------------------
// The children, one open each

int openMain(const char* file) {
  TTembrixDocument doc;
  if (!doc.AcquireLibrary()) return 2;
  forceDisk(doc);
  doc.arReportPath = QString::fromUtf8(file);
  const double freeBefore = double(Tembrix::FreeBytes(Tembrix::DiskFolder()));
  const long long before = statusBytes("VmRSS:");
  const long long start = nowNs();
  if (!doc.ReadFile()) return 3;
  const long long end = nowNs();
  if (!doc.OnDisk() || doc.arWAVENOP != kFrames) return 4;
  report("ns", double(end - start));
  report("cache_bytes", freeBefore - double(Tembrix::FreeBytes(Tembrix::DiskFolder())));
  report("rss_before", double(before));
  report("hwm", double(statusBytes("VmHWM:")));
  return 0;
}

// What the disk-backed open cannot do without: read the file and write 16 bytes
// a frame (both channels' doubles) sequentially to an unnamed file on the same
// file system, in 1 MiB writes, then fsync.
int anchorMain(const char* file) {
  const std::string folder = Tembrix::DiskFolder();
  if (folder.empty()) return 2;
  const long long before = statusBytes("VmRSS:");
  const long long start = nowNs();
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  const int out = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || out < 0) return 2;
  constexpr std::size_t headerBytes = 44;
  const std::size_t frames = (std::size_t(::lseek(fd, 0, SEEK_END)) - headerBytes) / 4;
  std::vector<std::int16_t> window(65536);  // 1 MiB of doubles, 16 bytes a frame
  std::vector<double> values(window.size());
  off_t written = 0;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(window.size() / 2, frames - done);
    if (::pread(fd, window.data(), n * 4, off_t(headerBytes + done * 4)) != ssize_t(n * 4)) return 2;
    for (std::size_t k = 0; k < 2 * n; ++k) values[k] = window[k];
    if (::pwrite(out, values.data(), n * 16, written) != ssize_t(n * 16)) return 2;
    written += off_t(n * 16);
    done += n;
  }
  if (::fsync(out) != 0) return 2;
  const long long end = nowNs();
  ::close(fd);
  ::close(out);
  report("ns", double(end - start));
  report("rss_before", double(before));
  report("hwm", double(statusBytes("VmHWM:")));
  return 0;
}

int childMain(const std::string& mode, const char* file) {
  // As main() of the program does.
  CpuIdent::GetCPUInfo();
  BlockMove::Initialize();
  const int code = mode == "open" ? openMain(file) : mode == "anchor" ? anchorMain(file) : 2;
  std::fflush(stdout);
  return code;
}

// Runs this program as a child and returns its "name value" lines.
std::map<std::string, double> runChild(const std::string& mode) {
  const std::string log = (workDir / "child.log").string();
  return benchrec::childValues("exec '" + selfPath + "' --child " + mode + " '" + hourFile + "' 2>'" + log + "'", log);
}

// ---------------------------------------------------------------------------

void BM_DiskHourOpenVsAnchor(benchmark::State& state) {
  // One of each untimed: the file's first use is no part of either.
  runChild("open");
  runChild("anchor");
  state.counters["load_before"] = benchrec::loadAverage();
  std::vector<double> opens, anchors;
  double openPeak = 0, anchorPeak = 0, openBefore = 0, anchorBefore = 0, cacheBytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      std::map<std::string, double> v = runChild("open");
      opens.push_back(v["ns"] / kMs);
      openPeak = std::max(openPeak, v["hwm"]);
      openBefore = v["rss_before"];
      cacheBytes = std::max(cacheBytes, v["cache_bytes"]);
      v = runChild("anchor");
      anchors.push_back(v["ns"] / kMs);
      anchorPeak = std::max(anchorPeak, v["hwm"]);
      anchorBefore = v["rss_before"];
    }
    state.SetIterationTime(benchrec::median(opens) / 1e3);
  }
  state.counters["load_after"] = benchrec::loadAverage();
  benchrec::addSpread(state, "open", opens);
  benchrec::addSpread(state, "anchor", anchors);
  state.counters["open_vs_anchor"] = benchrec::median(opens) / benchrec::median(anchors);
  state.counters["goal_open_vs_anchor"] = 1.3;
  state.counters["cache_bytes_per_frame"] = cacheBytes / double(kFrames);
  state.counters["goal_cache_bytes_per_frame"] = 16.8;
  state.counters["open_peak_MiB"] = openPeak / kMiB;
  state.counters["open_rss_before_MiB"] = openBefore / kMiB;
  state.counters["anchor_peak_MiB"] = anchorPeak / kMiB;
  state.counters["anchor_rss_before_MiB"] = anchorBefore / kMiB;
  state.counters["arrays_MiB"] = 16.0 * kFrames / kMiB;
}
BENCHMARK(BM_DiskHourOpenVsAnchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The cut's slice: 2 MiB of frames.
constexpr std::int64_t kSliceFrames = std::int64_t{1} << 18;

// Moves the shorter side of the cut of frames [n1, n2) of the channel in
// `fd`, as the cut moves it, in slices that end on multiples of kSliceFrames:
// frames [n2, frames) to n1 on, front to back, or frames [0, n1) to n2 − n1
// on, back to front.
bool copyWithinFile(int fd, std::vector<double>& buffer, std::int64_t n1, std::int64_t n2, std::int64_t frames) {
  const std::int64_t d = n2 - n1;
  const bool head = n1 < frames - n2;
  const std::int64_t first = head ? d : n1, end = head ? n2 : frames - d, shift = head ? -d : d;
  for (std::int64_t done = 0; done < end - first;) {
    const std::int64_t from = head ? std::max(first, (end - done - 1) / kSliceFrames * kSliceFrames) : first + done;
    const std::int64_t to = head ? end - done : std::min(end, (from / kSliceFrames + 1) * kSliceFrames);
    done += to - from;
    const auto bytes = std::size_t(to - from) * sizeof(double);
    if (::pread(fd, buffer.data(), bytes, off_t((from + shift) * 8)) != ssize_t(bytes)) return false;
    if (::pwrite(fd, buffer.data(), bytes, off_t(from * 8)) != ssize_t(bytes)) return false;
  }
  return true;
}

void BM_DiskHourCutAt10pcVsCopyWithinFile(benchmark::State& state) {
  TTembrixDocument doc;
  if (!doc.AcquireLibrary()) {
    state.SkipWithError("library not loaded");
    return;
  }
  forceDisk(doc);
  doc.arReportPath = QString::fromStdString(hourFile);
  if (!doc.ReadFile() || !doc.OnDisk()) {
    state.SkipWithError("the hour did not open from the disk");
    return;
  }
  // The anchor's two files hold the channels' bytes.
  std::vector<double> buffer(kSliceFrames);
  int files[2];
  const std::int64_t frames = doc.arWAVENOP;
  for (int c = 0; c < 2; ++c) {
    std::string name = (std::filesystem::path(Tembrix::DiskFolder()) / "anchor-XXXXXX").string();
    files[c] = ::mkstemp(name.data());
    ::unlink(name.c_str());
    const double* channel = c == 0 ? doc.arLeftCH : doc.arRightCH;
    for (std::int64_t at = 0; files[c] >= 0 && at < frames; at += kSliceFrames) {
      const std::int64_t n = std::min(kSliceFrames, frames - at);
      IPPDynamic::IIPP_ReadAt(channel, at * 8, buffer.data(), n * 8);
      if (::pwrite(files[c], buffer.data(), std::size_t(n) * 8, off_t(at * 8)) != ssize_t(n * 8)) files[c] = -1;
    }
    if (files[c] < 0 || ::fsync(files[c]) != 0) {
      state.SkipWithError("the anchor's files could not be written");
      return;
    }
  }
  // Everything written back and its pages let go: every file this process
  // holds open in the cache folder (the document's arrays, whose frame 0 a cut
  // may have moved into them, and the anchor's files).
  const auto drop = [] {
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(link.path(), error).string().rfind(Tembrix::DiskFolder(), 0) != 0) continue;
      const int fd = std::stoi(link.path().filename().string());
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
  };
  drop();
  state.counters["load_before"] = benchrec::loadAverage();
  std::vector<double> cuts, anchors;
  bool copied = true;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const std::int32_t n1 = doc.arWAVENOP / 10, n2 = n1 + std::int32_t(10 * kRate);
      long long start = nowNs();
      for (const int fd : files) copied = copyWithinFile(fd, buffer, n1, n2, doc.arWAVENOP) && ::fsync(fd) == 0 && copied;
      anchors.push_back(double(nowNs() - start) / kMs);
      drop();

      start = nowNs();
      doc.RemoveFrames(n1, n2);
      cuts.push_back(double(nowNs() - start) / kMs);
      drop();
    }
    state.SetIterationTime(benchrec::median(cuts) / 1e3);
  }
  for (const int fd : files) ::close(fd);
  if (!copied || doc.Damage() != 0) state.SkipWithError("a copy or a cut failed");
  state.counters["load_after"] = benchrec::loadAverage();
  benchrec::addSpread(state, "cut", cuts);
  benchrec::addSpread(state, "copy", anchors);
  state.counters["cut_vs_copy"] = benchrec::median(cuts) / benchrec::median(anchors);
  state.counters["goal_cut_vs_copy"] = 1.3;
  state.counters["frames_left"] = double(doc.arWAVENOP);
}
BENCHMARK(BM_DiskHourCutAt10pcVsCopyWithinFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return childMain(argv[2], argv[3]);

  selfPath = std::filesystem::read_symlink("/proc/self/exe").string();
  const char* base = std::getenv("TEMBRIX_BENCH_FOLDER");
  std::string pattern = (std::filesystem::path(base != nullptr && *base ? base : "/var/tmp") / "tembrix-diskbench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("no work folder");
    return 1;
  }
  workDir = pattern;
  // The cache folder of the document and of the anchor, for this process and its children.
  setenv("XDG_CACHE_HOME", (workDir / "cache").c_str(), 1);
  int code = 0;
  if (Tembrix::DiskFolder().empty()) {
    std::fprintf(stderr, "%s is held in memory: set TEMBRIX_BENCH_FOLDER to a folder on disk\n", workDir.c_str());
    code = 1;
  }
  if (code == 0) {
    hourFile = (workDir / "hour-44k.wav").string();
    benchrec::writeRecording(hourFile, kRate, kFrames);
    const int fd = ::open(hourFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
    CpuIdent::GetCPUInfo();
    BlockMove::Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove_all(workDir);
  return code;
}
