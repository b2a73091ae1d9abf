// What several benchmarks share: a long 16-bit stereo recording made quickly,
// the machine's load beside a measurement, the median and spread of a few
// runs, and a child process that reports what it measured.
#pragma once

#include "WaveBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchrec {

// A 16-bit stereo recording: a slow swell under a tone on the left, noise-like
// values on the right, so that every view and spectrum has something to show.
inline void writeRecording(const std::string& path, std::uint32_t rate, std::int64_t frames) {
  std::ofstream out(path, std::ios::binary);
  out << wavtest::pcmHeader(2, rate, 16, std::uint32_t(frames * 4));
  // Sines from a table: the signal costs next to nothing to make.
  std::vector<double> sine(4096);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2 * M_PI * double(i) / double(sine.size()));
  auto sineAt = [&sine](double turns) { return sine[std::size_t((turns - std::floor(turns)) * 4096) & 4095]; };
  std::vector<std::int16_t> block(2 * 65536);
  std::uint32_t noise = 12345;
  for (std::int64_t done = 0; done < frames;) {
    const std::int64_t n = std::min<std::int64_t>(65536, frames - done);
    const double swell = 12000 * sineAt(40.0 * double(done) / double(frames));
    for (std::int64_t k = 0; k < n; ++k) {
      noise = noise * 1664525 + 1013904223;
      block[2 * k] = std::int16_t(swell + 3000 * sineAt(2000.0 * double(done + k) / rate));
      block[2 * k + 1] = std::int16_t((std::int32_t(noise >> 16) - 32768) / 4);
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * 4));
    done += n;
  }
}

// The machine's load average over the last minute.
inline double loadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The counters "<name>_median_ms", "<name>_min_ms" and "<name>_max_ms" of runs in ms.
inline void addSpread(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  if (ms.empty()) return;
  state.counters[name + "_median_ms"] = median(ms);
  state.counters[name + "_min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters[name + "_max_ms"] = *std::max_element(ms.begin(), ms.end());
}

// Runs `command`, whose standard error goes to the file `log`, and returns the
// "name value" lines it printed. When it fails, shows the log and aborts.
inline std::map<std::string, double> childValues(const std::string& command, const std::string& log) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) std::abort();
  std::map<std::string, double> values;
  char name[128];
  double value;
  while (std::fscanf(pipe, "%127s %lf", name, &value) == 2) values[name] = value;
  const int status = pclose(pipe);
  if (status != 0 || values.empty()) {
    std::fprintf(stderr, "'%s' failed (status %d); its log:\n", command.c_str(), status);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) std::fprintf(stderr, "  %s\n", line.c_str());
    std::abort();
  }
  return values;
}

}  // namespace benchrec
