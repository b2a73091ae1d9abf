#include "wav/WaveFile.h"

#include "wav/SampleConversion.h"
#include "wav/WaveDates.h"


#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

namespace WaveFile {

namespace {

using Refusal = TWaveInfo::TRefusal;

constexpr std::uint32_t fourCC(const char (&id)[5]) {
  return std::uint32_t(std::uint8_t(id[0])) | std::uint32_t(std::uint8_t(id[1])) << 8 |
         std::uint32_t(std::uint8_t(id[2])) << 16 | std::uint32_t(std::uint8_t(id[3])) << 24;
}

constexpr std::uint32_t idRIFF = fourCC("RIFF");
constexpr std::uint32_t idRF64 = fourCC("RF64");
constexpr std::uint32_t idBW64 = fourCC("BW64");
constexpr std::uint32_t idDs64 = fourCC("ds64");
constexpr std::uint32_t idWAVE = fourCC("WAVE");
constexpr std::uint32_t idFmt = fourCC("fmt ");
constexpr std::uint32_t idData = fourCC("data");
constexpr std::uint32_t idVctr = fourCC("vctr");

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// A "fmt " of at least 40 bytes whose sample format is a GUID at offset 24; a format
// tag T stands there as T followed by these 14 bytes.
constexpr std::uint16_t formatExtensible = 0xFFFE;
constexpr std::size_t extensibleBytes = 40;
constexpr std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The sub-format of ambisonic (B-format) recordings whose samples are integer PCM.
constexpr std::uint8_t ambisonicPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                               0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

// A 32-bit size field that stands for the 64-bit size in "ds64" (RF64, BW64).
constexpr std::uint32_t sizeInDs64 = 0xFFFFFFFF;
// "ds64": the RIFF size, the data size and the sample count (64 bits each), the
// number of table entries (32 bits), then the table: a chunk id and its 64-bit size
// per entry. Entries past the first few are ignored (a table names the few chunks
// beside "data" that exceed 4 GiB, if any).
constexpr std::uint32_t ds64Bytes = 28;
constexpr std::uint32_t ds64EntryBytes = 12;
constexpr std::uint32_t ds64MaxEntries = 16;

// The sizes "ds64" gives.
struct TDs64 {
  std::uint64_t riff = 0;
  std::uint64_t data = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> table;
  std::uint64_t sizeOf(std::uint32_t id, std::uint32_t field) const {
    if (field != sizeInDs64) return field;
    if (id == idData) return data;
    for (const auto& [tableId, size] : table)
      if (tableId == id) return size;
    return field;
  }
};

// The "vctr" contents: 3 unused bytes, then minute, hour, day, month, year - 2000.
TDateTime readRecordingDate(TMemoryStream& file) {
  file.Position += 3;
  int minute = file.ReadBT();
  int hour = file.ReadBT();
  int day = file.ReadBT();
  int month = file.ReadBT();
  int year = 2000 + file.ReadBT();
  return recordingDate(year, month, day, hour, minute);
}


// The sample format a "fmt " chunk of S bytes at `start` declares: its format tag,
// or for the extensible wrapper the tag its GUID stands for, PCM for the ambisonic
// PCM GUID (formatExtensible when the chunk is too short for one or the GUID stands
// for neither).
std::uint16_t sampleFormat(TMemoryStream& file, std::uint16_t tag, std::uint64_t start, std::uint64_t S) {
  if (tag != formatExtensible || S < extensibleBytes) return tag;
  std::uint8_t guid[16];
  for (std::size_t k = 0; k < sizeof guid; ++k) guid[k] = file.ByteAt(start + 24 + k);
  if (std::memcmp(guid, ambisonicPcmGuid, sizeof guid) == 0) return formatPcm;
  if (std::memcmp(guid + 2, guidTail, sizeof guidTail) != 0) return formatExtensible;
  return static_cast<std::uint16_t>(guid[0] | guid[1] << 8);
}

// The id of a chunk header that can start at `at`: eight bytes inside the file, the
// first four of them printable ASCII characters. 0 where there is none.
std::uint32_t headerAt(TMemoryStream& file, std::uint64_t at) {
  if (at > file.Size() || file.Size() - at < 8) return 0;
  std::uint32_t id = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t c = file.ByteAt(at + k);
    if (c < 0x20 || c > 0x7E) return 0;
    id |= std::uint32_t(c) << (8 * k);
  }
  return id;
}

bool isTakenId(std::uint32_t id) { return id == idFmt || id == idData || id == idVctr; }

// Whether a whole chunk stands at `at`: a header whose contents fit in the file. Quiet
// 8-bit samples read as printable letters too, but not as a size that fits.
bool chunkAt(TMemoryStream& file, std::uint64_t at) {
  if (headerAt(file, at) == 0) return false;
  file.Position = at + 4;
  return file.ReadDW() <= file.Size() - at - 8;
}

// Where the chunk after S bytes of contents at `start` begins: past the pad byte that
// follows an odd size, unless its writer left the pad out. That shows as a chunk
// header right after the contents and, one byte on, none, or only the tail of that
// id and its size, which can be printable too (for "data", when its size's low byte
// is); so a chunk this reader takes right after the contents wins over one it does
// not take past the pad.
std::uint64_t nextChunk(TMemoryStream& file, std::uint64_t start, std::uint64_t S) {
  const std::uint64_t end = start + S;
  if (S % 2 == 0) return end;
  const std::uint32_t padded = headerAt(file, end + 1), unpadded = headerAt(file, end);
  const bool padLeftOut = unpadded != 0 && (padded == 0 || (isTakenId(unpadded) && !isTakenId(padded)));
  return padLeftOut ? end : end + 1;
}

// From this many frames on, two threads fill the buffers, each its own half:
// what a long load costs is the system clearing the buffers' fresh pages on
// their first touch, and two threads clear them about twice as fast.
constexpr std::size_t parallelFrames = std::size_t{1} << 20;

// From this many bytes of samples on, the file's pages are let go of as they
// are converted.
constexpr std::uint64_t letGoFromBytes = std::uint64_t{64} << 20;

// Converts the F frames of "data" into the two buffers and returns how many
// frames the file still held (F unless it shrank meanwhile). `progress` hears of
// each window from this thread; what it throws stops the load.
std::size_t readFrames(const TWaveInfo& info, std::size_t F, unsigned width, bool Reverse, double* left,
                       double* right, const TProgress& progress, const TConverted& converted) {
  const auto report = [&](std::size_t done) {
    if (progress) progress(double(done) / double(F));
    return true;
  };
  // A long load lets go of the file's pages behind it, so that a cold open does
  // not leave a copy of the file in the page cache, where it counts against the
  // user's memory limit beside the arrays; a short file, which may well be opened
  // again, stays cached. The threads let go as they go; what they leave (where
  // the halves meet, the ends, pages that belong to the system's larger pieces
  // only in part) goes when the load is over, however it ended.
  const std::uint64_t dataBytes = std::uint64_t{F} * info.Channels * width;
  const bool letGo = dataBytes >= letGoFromBytes;
  struct TLetGoAtEnd {
    const TWaveInfo& info;
    std::uint64_t bytes;
    ~TLetGoAtEnd() { info.Buffer->LetGo(info.DataPos, bytes); }
  } letGoAtEnd{info, letGo ? dataBytes : 0};
  if (F < parallelFrames || std::thread::hardware_concurrency() < 2)
    return readPart(info, 0, F, width, Reverse, letGo, left, right, converted, report);

  // Both halves are read in whole windows from their first frame on.
  const std::size_t perWindow = framesPerWindow(std::size_t(info.Channels) * width);
  const std::size_t middle = F / 2 - F / 2 % perWindow;
  std::atomic<std::size_t> secondDone{0};
  std::atomic<bool> stop{false};
  std::size_t secondRead = 0;
  std::exception_ptr secondError;
  std::thread helper([&] {
    try {
      secondRead = readPart(info, middle, F, width, Reverse, letGo, left, right, converted, [&](std::size_t done) {
        secondDone = done;
        return !stop;
      });
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  std::size_t firstRead = 0;
  try {
    firstRead = readPart(info, 0, middle, width, Reverse, letGo, left, right, converted,
                         [&](std::size_t done) { return report(done + secondDone); });
  } catch (...) {
    stop = true;
    helper.join();
    throw;
  }
  helper.join();
  if (secondError) std::rethrow_exception(secondError);
  const std::size_t read = firstRead < middle ? firstRead : middle + secondRead;
  report(read);
  return read;
}

// The bytes each sample takes: BitsPerSample / 8 as declared, or, when that is no
// whole byte or BlockAlign leaves room beyond it, the container that BlockAlign
// gives each channel, which holds the sample at its top. A BlockAlign too small
// for the declared samples is ignored as in any tag-1 file (its 16 bits cannot
// hold a frame of many wide channels). 0 when the container cannot hold the
// declared bits, or is wider than 8 bytes. Channels must not be 0.
unsigned sampleBytes(const TWaveInfo& info) {
  const unsigned declared = info.BitsPerSample / 8;
  if (info.BitsPerSample % 8 == 0 && declared > 0 && info.BlockAlign <= std::size_t(info.Channels) * declared)
    return declared;
  const unsigned container = info.BlockAlign / info.Channels;
  const bool fits = info.BlockAlign % info.Channels == 0 && container >= 1 && container <= 8 &&
                    info.BitsPerSample > 0 && info.BitsPerSample <= 8 * container;
  return fits ? container : 0;
}

// The whole frames of `width`-byte samples that "data" holds in the file, whatever
// it declares. Channels must not be 0.
std::uint64_t wholeFrames(const TWaveInfo& info, unsigned width) {
  std::uint64_t available = 0;
  if (info.Buffer && info.DataPos < info.Buffer->Size()) available = info.Buffer->Size() - info.DataPos;
  const std::uint64_t dataBytes = info.DataToEnd ? available : std::min(info.DataLen, available);
  return (dataBytes / info.Channels) / width;
}

// The frames the file GetWaveInfo accepted holds and their samples' width, or
// why it holds none that can be read: what FramesInData announces and what
// ReadWaveData reads.
struct TFrames {
  std::uint64_t count = 0;
  unsigned width = 0;
  Refusal why = Refusal::None;
};
TFrames readableFrames(const TWaveInfo& info) {
  if (!info.FormatFound) return {0, 0, Refusal::NoFormat};
  if (!info.DataFound) return {0, 0, Refusal::NoData};
  const unsigned width = info.SampleBytes();  // 0 without channels too
  if (width == 0) return {0, 0, Refusal::Layout};
  const std::uint64_t F = wholeFrames(info, width);
  if (F == 0) return {0, 0, Refusal::NoData};
  if (info.SampleRate == 0) return {0, 0, Refusal::NoRate};
  return {F, width, Refusal::None};
}

// Reads "ds64" (the first chunk of RF64 and BW64) at the position; false when it
// is not there or does not hold its three sizes.
bool readDs64(TMemoryStream& file, TDs64& sizes) {
  if (file.Position > file.Size() || file.Size() - file.Position < 8 || file.ReadDW() != idDs64) return false;
  const std::uint32_t S = file.ReadDW();
  const std::uint64_t start = file.Position;
  if (S < ds64Bytes || S > file.Size() - start) return false;
  sizes.riff = file.ReadQW();
  sizes.data = file.ReadQW();
  file.ReadQW();  // the sample count: the data size and the format say as much
  const std::uint32_t entries = std::min({file.ReadDW(), (S - ds64Bytes) / ds64EntryBytes, ds64MaxEntries});
  for (std::uint32_t k = 0; k < entries; ++k) {
    const std::uint32_t id = file.ReadDW();
    sizes.table.emplace_back(id, file.ReadQW());
  }
  file.Position = nextChunk(file, start, S);
  return true;
}

// Walks the chunks of `file` into `info` (GetWaveInfo); true when the file is accepted.
bool walkChunks(TMemoryStream& file, TWaveInfo& info, TDateTime& recordDate) {
  bool accepted = true;
  const auto refuse = [&](Refusal why) {
    info.Refusal = why;
    return accepted = false;
  };
  info.RefusedId = file.ReadDW();
  const bool sizesInDs64 = info.RefusedId == idRF64 || info.RefusedId == idBW64;
  if (info.RefusedId != idRIFF && !sizesInDs64) return refuse(Refusal::NotRiff);
  const std::uint32_t riffSize = file.ReadDW();
  if (file.ReadDW() != idWAVE) return refuse(Refusal::NotWave);
  TDs64 ds64;
  if (sizesInDs64 && !readDs64(file, ds64)) return refuse(Refusal::BadDs64);
  info.FileLen = (sizesInDs64 && riffSize == sizeInDs64 ? ds64.riff : riffSize) + 8;

  const std::uint64_t size = file.Size();
  while (file.Position < size) {
    if (size - file.Position < 8) break;  // a chunk header cut off by the end
    const std::uint32_t id = file.ReadDW();
    const std::uint32_t field = file.ReadDW();
    const std::uint64_t S = sizesInDs64 ? ds64.sizeOf(id, field) : field;
    const std::uint64_t start = file.Position;
    if (id == idFmt) {
      info.FormatFound = true;
      info.FormatTag = file.ReadWD();
      info.Channels = file.ReadWD();
      info.SampleRate = file.ReadDW();
      info.BytesPerSecond = file.ReadDW();
      info.BlockAlign = file.ReadWD();
      info.BitsPerSample = file.ReadWD();
      const std::uint16_t format = sampleFormat(file, info.FormatTag, start, S);
      if (format != formatPcm && accepted) {
        info.RefusedFormat = format;
        refuse(Refusal::Format);
      }
    } else if (id == idData) {
      info.DataFound = true;
      info.DataLen = S;
      info.DataPos = start;
      info.DataToEnd = S == 0 && !chunkAt(file, start);
      if (info.DataToEnd) break;
    } else if (id == idVctr) {
      recordDate = readRecordingDate(file);
      info.DateFromChunk = true;
    }
    if (S > size - start) break;  // the chunk claims more than the file holds
    file.Position = nextChunk(file, start, S);
  }
  return accepted;
}

}  // namespace

bool GetWaveInfo(const std::string& FileName, TDateTime& RecordDate, TWaveInfo& Info) {
  Info = {};
  RecordDate = modificationDate(FileName);
  Info.Buffer = std::make_unique<TMemoryStream>(FileName);
  try {
    Info.IsWave = walkChunks(*Info.Buffer, Info, RecordDate);
  } catch (...) {
    Info.Buffer.reset();  // the read ends here
    throw;
  }
  if (!Info.IsWave) Info.Buffer.reset();  // nothing more is read from a file that is refused
  return Info.IsWave;
}

std::uint64_t TWaveInfo::FramesInData() const { return readableFrames(*this).count; }

std::int32_t ReadWaveData(TWaveInfo& Info, bool Reverse, double* Left, double* Right,
                          const TProgress& Progress, const TConverted& Converted) {
  struct TCloseAtEnd {
    TWaveInfo& info;
    ~TCloseAtEnd() { info.Buffer.reset(); }
  } closeAtEnd{Info};
  const TFrames frames = readableFrames(Info);
  if (frames.count == 0) {
    if (frames.why == Refusal::Layout && Info.Channels == 0) throw EDivByZero("Division by zero");
    Info.Refusal = frames.why;
    return 0;
  }
  // No more than a document can hold: the result is a 32-bit count.
  const std::size_t F = std::min<std::uint64_t>(frames.count, std::numeric_limits<std::int32_t>::max());
  const std::size_t read = readFrames(Info, F, frames.width, Reverse, Left, Right, Progress, Converted);
  if (read == 0) Info.Refusal = Refusal::NoData;  // the file lost its samples since GetWaveInfo
  return static_cast<std::int32_t>(read);
}

unsigned TWaveInfo::SampleBytes() const { return Channels == 0 ? 0 : sampleBytes(*this); }

std::string TWaveInfo::NothingLoadedReason() const {
  const std::string opened = " Открываются записи PCM WAV с отсчётами по 8–32 бит.";
  const std::string format = "(формат " + std::to_string(RefusedFormat) + ").";
  const std::string id(reinterpret_cast<const char*>(&RefusedId), 4);
  switch (Refusal) {
    case Refusal::NotRiff:
      if (RefusedId == fourCC("RIFX"))
        return "Файл WAV с обратным порядком байтов (RIFX). Открываются файлы WAV с прямым порядком байтов (RIFF).";
      return "Файл не является файлом WAV.";
    case Refusal::NotWave:
      return "Файл не является файлом WAV.";
    case Refusal::BadDs64:
      return "Файл WAV с 64-битными размерами (" + id + ") повреждён: в его начале нет целого блока размеров «ds64».";
    case Refusal::Format:
      if (RefusedFormat == formatFloat) return "Отсчёты с плавающей точкой " + format + opened;
      if (RefusedFormat == 0 || RefusedFormat == formatExtensible) return "Неизвестный формат звука " + format + opened;
      return "Сжатый звук " + format + opened;
    case Refusal::NoFormat:
      return "В файле нет описания формата звука.";
    case Refusal::Layout:
      return "Размеры отсчёта и кадра не согласованы (бит в отсчёте: " + std::to_string(BitsPerSample) +
             ", каналов: " + std::to_string(Channels) + ", байт в кадре: " + std::to_string(BlockAlign) + ")." +
             opened;
    case Refusal::NoRate:
      return "В файле указана частота дискретизации 0 Гц.";
    case Refusal::None:
    case Refusal::NoData:
      break;
  }
  return "В файле нет звуковых данных.";
}

}  // namespace WaveFile
