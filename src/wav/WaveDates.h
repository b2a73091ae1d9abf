// The reader's dates: a file's modification time and the calendar check of the
// "vctr" recording date. Internal to the wav module.
#pragma once

#include "common/SharedTypes.h"

#include <string>

namespace WaveFile {

// The modification time of the file in local time, or 0 when it cannot be had.
TDateTime modificationDate(const std::string& fileName);

// The date a "vctr" chunk holds (year in full); throws EConvertError naming it
// when it is no calendar date or time of day.
TDateTime recordingDate(int year, int month, int day, int hour, int minute);

}  // namespace WaveFile
