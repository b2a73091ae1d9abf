/*
 * Builds the Russian texts the user reads about where a recording's samples live, either as plain
 * strings or wrapped in the exception types the header declares. DiskReason turns a system error
 * number into words. FolderReason adds causes that belong to a folder and falls back to DiskReason
 * for the rest, and the refusal and damage texts embed one of the two. Byte sizes pass through
 * mib, which gives whole mebibytes, and frame counts pass through clockTime, which gives a
 * h:mm:ss,mmm clock at the recording's rate. Nothing keeps state: each function builds its text
 * from its arguments alone.
 */
#include "samples/SampleMessages.h"

#include <cerrno>
#include <cstdio>

namespace SampleMessages {

namespace {

// One mebibyte, 2^20 bytes, the unit of every size these texts print.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Rounds up to whole MiB so a need is never understated: 1 byte gives "1", 1048577 bytes give "2",
// and 0 gives "0".
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + MiB - 1) / MiB); }

// h:mm:ss,mmm of `frames` at `rate`; the milliseconds rounded up or down.
std::string clockTime(std::uint64_t frames, std::uint32_t rate, bool up) {
  // Whole seconds and the leftover frames are converted apart, so frames × 1000 is never formed in
  // one product. Adding rate − 1 before the division rounds the milliseconds up. For 44101 frames
  // at 44100 Hz the leftover 1 frame gives (1000 + 44099) / 44100 = 1, so ms = 1001 and the text
  // is 0:00:01,001. Rounded down it gives 1000 / 44100 = 0, so the text is 0:00:01,000.
  const std::uint64_t ms = frames / rate * 1000 + (frames % rate * 1000 + (up ? rate - 1 : 0)) / rate, s = ms / 1000;
  // 48 characters hold a 20-digit hour count plus the fixed minutes, seconds and milliseconds
  // fields and the terminator.
  char text[48];
  // Hours are not wrapped at 24, so a long recording reads as, for instance, 30:00:00,000.
  std::snprintf(text, sizeof text, "%llu:%02u:%02u,%03u", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60), static_cast<unsigned>(ms % 1000));
  return text;
}

}  // namespace

std::string DiskReason(int error) {
  switch (error) {
    case ENOSPC:
      return "на диске нет места";
    case EIO:
      return "ошибка ввода-вывода";
    case EROFS:
      return "файловая система доступна только для чтения";
    case EACCES:
      return "нет прав на запись";
    case EPERM:
      return "операция не разрешена";
    case EDQUOT:
      return "превышена дисковая квота";
    case ENOENT:
    case ENOTDIR:
      return "папки нет";
    case EFBIG:
      return "файл слишком велик для этой файловой системы";
    case EMFILE:
    case ENFILE:
      return "открыто слишком много файлов";
    case ENOMEM:
      return "не хватает памяти";
    case ENAMETOOLONG:
      return "слишком длинный путь";
    case ELOOP:
      return "в пути слишком много символических ссылок";
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
      return "диск недоступен";
    case EBUSY:
      return "диск занят";
    case EINVAL:
      return "недопустимый аргумент системного вызова";
    default:
      // A number without words of its own gets this general phrase with the number in it, not the
      // C library's English text.
      return "системная ошибка № " + std::to_string(error);
  }
}

std::string FolderReason(int error) {
  switch (error) {
    // HeldInMemory is −1. Errno values are positive, so it cannot collide with a system error.
    case HeldInMemory:
      return "она находится в оперативной памяти (tmpfs, ramfs или overlay поверх них), и запись осталась бы в памяти";
    case EACCES:
      return "нет прав на запись в неё";
    case EPERM:
      return "создавать в ней файлы не разрешено (например, папка помечена неизменяемой)";
    case EOPNOTSUPP:
    case EISDIR:  // what kernels without unnamed files answer
      return "её файловая система не поддерживает безымянные файлы (так бывает на exFAT, FAT и многих сетевых дисках)";
    case EMEDIUMTYPE:
      return "её файловая система копирует данные при перезаписи (copy-on-write), и для файлов записи это не отключить";
    default:
      // Every other number, lack of space included, gets DiskReason's words.
      return DiskReason(error);
  }
}

ENotEnoughMemory MemoryRefusal(std::uint64_t need) {
  return ENotEnoughMemory("Недостаточно памяти и места на диске для записи (" + mib(need) +
                          " МБ). Закройте другие окна или освободите место на диске.");
}

std::string InPlaceOfFolder(const std::string& path, bool link, const std::string& target) {
  return link ? "на месте папки «" + path + "» стоит символическая ссылка на несуществующий путь «" + target + "»"
              : "на месте папки «" + path + "» стоит файл";
}

// This overload only turns the error into FolderReason's words. The string overload builds the
// message, so a reason made elsewhere, for instance by InPlaceOfFolder, can be passed to it
// unchanged.
ENotEnoughMemory FolderRefusal(std::uint64_t need, const std::string& folder, int error) {
  return FolderRefusal(need, folder, FolderReason(error));
}

ENotEnoughMemory FolderRefusal(std::uint64_t need, const std::string& folder, const std::string& reason) {
  return ENotEnoughMemory("Запись не помещается в память (" + mib(need) + " МБ), а папку «" + folder +
                          "» нельзя использовать для неё: " + reason + ".");
}

ENotEnoughMemory SpaceRefusal(std::uint64_t need, const std::string& folder, std::uint64_t asked, std::uint64_t free) {
  // `asked` is rounded up by mib and `free` is rounded down by plain division. With 1.5 MiB asked
  // and 1.5 MiB free the text reads "нужно 2 … свободно 1", so the free room never appears large
  // enough for the need.
  return ENotEnoughMemory("Запись не помещается в память (" + mib(need) + " МБ), а на диске с папкой «" + folder +
                          "» для неё нет места: нужно " + mib(asked) + " МБ, свободно " + std::to_string(free / MiB) +
                          " МБ. Закройте другие окна или освободите место на диске.");
}

ECacheDiskFailure OpenFailure(const std::string& folder, int error) {
  return ECacheDiskFailure("Запись не открыта: не удалось записать её в папку «" + folder + "» на диске: " +
                           DiskReason(error) + ".");
}

ECacheDiskFailure Damaged(const std::string& folder, int error) {
  return ECacheDiskFailure("Вырезание не выполнено: не удалось записать запись в папку «" + folder + "» на диске: " +
                           DiskReason(error) + ". Запись повреждена, сохранить её нельзя; откройте файл заново.");
}

std::string DamagedWhileShown(const std::string& folder, int error) {
  return "Запись повреждена: диск с папкой «" + folder + "», где хранятся её отсчёты, отказал (" + DiskReason(error) +
         "), и часть отсчётов могла быть потеряна. Сохранить запись нельзя; откройте файл заново.";
}

std::string DamagedOnClose(const std::string& name) {
  return "Запись «" + name + "» повреждена: часть её отсчётов потеряна на диске, сохранить её нельзя.";
}

ECacheDiskFailure SaveRefusal(const std::string& folder, int error) {
  return ECacheDiskFailure("Запись не сохранена: диск с папкой «" + folder + "», где хранились её отсчёты, отказал (" +
                           DiskReason(error) + "), и часть отсчётов могла быть потеряна. Ничего не записано. "
                           "Откройте файл заново.");
}

std::string NoUndoForLackOfRoom() { return "Это вырезание нельзя отменить: не хватает памяти и места на диске"; }

ECacheDiskFailure KeepFailure(const std::string& folder, int error) {
  return ECacheDiskFailure("Это вырезание нельзя отменить: не удалось сохранить вырезанный участок в папке «" + folder +
                           "» на диске: " + DiskReason(error));
}

ECacheDiskFailure KeptFramesLost(const std::string& folder, int error) {
  return ECacheDiskFailure("Вырезание не отменено: вырезанный участок, сохранённый в папке «" + folder +
                           "», потерян на диске: " + DiskReason(error) + ". Запись не изменена.");
}

ECacheDiskFailure NoRoomToUndo(const std::string& folder, int error) {
  return ECacheDiskFailure("Вырезание не отменено: диск с папкой «" + folder +
                           "» не может вернуть место, которое занимал вырезанный участок: " + DiskReason(error) +
                           ". Запись не изменена.");
}

ERecordingTooLong TooLong(std::uint64_t frames, std::uint32_t rate) {
  // The limit in frames, 2^31 − 1, the largest count a signed 32-bit frame index holds.
  constexpr std::uint64_t limit = 2147483647;
  // The recording's length is rounded up and the limit's is rounded down, so a recording just past
  // the limit still reads as longer. At 48000 Hz the limit reads 12:25:39,242.
  return ERecordingTooLong("Запись слишком длинная: " + clockTime(frames, rate, true) + " при " + std::to_string(rate) +
                           " Гц (" + std::to_string(frames) + " отсчётов). Открываются записи не длиннее " +
                           std::to_string(limit) + " отсчётов — " + clockTime(limit, rate, false) +
                           " при этой частоте.");
}

std::string ShortFileNotice(std::uint64_t read, std::uint64_t declared, std::uint32_t rate) {
  // Both clock times round down. The exact frame counts follow them, so the shortfall stays
  // visible even when both times show the same millisecond.
  return "Файл стал короче, пока его читали: загружено " + clockTime(read, rate, false) + " из " +
         clockTime(declared, rate, false) + " (" + std::to_string(read) + " из " + std::to_string(declared) +
         " отсчётов). Открыто то, что удалось прочитать.";
}

}  // namespace SampleMessages
