/*
 * Turns a file's modification time and the date of a "vctr" chunk into TDateTime, counted in days
 * since 1899-12-30 by EncodeDateTime; a recording date is first checked against the Gregorian
 * calendar.
 */
#include "wav/WaveDates.h"

#include "wav/WaveFile.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace WaveFile {

namespace {

// 1900 is no leap year, but 2000 is.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

TDateTime modificationDate(const std::string& fileName) {
  struct stat info {};
  // A file that cannot be examined gives 0, as the header promises.
  if (::stat(fileName.c_str(), &info) != 0) return 0;
  std::tm local{};
  time_t seconds = info.st_mtime;
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  // tm_year counts from 1900 and tm_mon from 0.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

TDateTime recordingDate(int year, int month, int day, int hour, int minute) {
  // The month is checked before daysInMonth runs, so its table index stays within 0…11.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:00.000", year, month, day, hour,
                  minute);
    throw EConvertError(std::string("'") + shown + "' is not a valid date and time");
  }
  return EncodeDateTime(year, month, day, hour, minute, 0);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  auto date = sys_days(std::chrono::year(year) / month / day);
  // For example, 1900-01-01 is 2 days after the epoch.
  double days = (date - sys_days(1899y / December / 30)).count();
  // For example, 18:00 gives 64800 / 86400 = 0.75.
  double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before the epoch the whole days count backwards but the time of day does not.
  return days >= 0 ? days + fraction : days - fraction;
}

}  // namespace WaveFile
