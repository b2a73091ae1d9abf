// The conversion of "data" samples into values, one thread's part at a time.
// Internal to the wav module; ReadWaveData splits a load among threads.
#pragma once

#include "wav/WaveFile.h"

#include <cstddef>
#include <functional>

namespace WaveFile {

// Whole frames per window, a multiple of ConvertedAlign where that many fit; a
// frame larger than the window is read one at a time.
std::size_t framesPerWindow(std::size_t frameBytes);

// Converts frames [from, to) of "data" through a small window of its own into
// left and right, or into buffers of its own when they are null, and returns
// how many it converted: fewer where the file ends early (it shrank since it
// was opened) or `goOn`, asked after each window with the count so far, says no.
// With `letGo` the file's cached pages it has converted are let go behind it.
std::size_t readPart(const TWaveInfo& info, std::size_t from, std::size_t to, unsigned width, bool reverse,
                     bool letGo, double* left, double* right, const TConverted& converted,
                     const std::function<bool(std::size_t)>& goOn);

}  // namespace WaveFile
