// Reading and writing recordings.
//
// A read is two calls on the thread that loads: GetWaveInfo opens the file into a
// TWaveInfo owned by the caller, walks its RIFF chunks ("fmt ", "data" and the
// time-stamp chunk "vctr"; everything else is skipped) and fills its format fields;
// ReadWaveData then turns the "data" bytes into the caller's two arrays (left,
// right) and closes the file; the time line is worked out from the rate
// (TTimeLine). Nothing of a read outlives its TWaveInfo, so loads in different windows share nothing, and no descriptor stays open once
// the load is over, however it ended. SaveDataToWavFile writes a 16-bit stereo PCM
// file and never replaces a file.
//
// Files whose sizes do not fit 32 bits come as RF64 or BW64: the same chunks after
// the id "RF64" or "BW64", with a "ds64" chunk first whose 64-bit sizes stand for
// the 32-bit size fields that hold 0xFFFFFFFF. The reader takes them as any RIFF
// file; the writer writes one where a plain file cannot hold the recording.
//
// A chunk of odd size is followed by a pad byte; where a writer left it out (a chunk
// header right after the contents, and past the pad none or only one the reader does
// not take) the walk goes on unpadded.
// Nothing is read outside the file's bytes: a chunk header cut off by the end of the
// file ends the walk, and a "data" chunk that claims more bytes than the file holds
// yields the whole frames that are really there. A "data" chunk that declares 0
// bytes and is followed by no chunk header is a recording whose writer never filled
// in the size: its samples run to the end of the file.
#pragma once

#include "common/SharedTypes.h"
#include "wav/MemoryStream.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace WaveFile {

// The file cannot be opened or read: "Cannot open file "<name>". <reason>".
struct EFOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file to write cannot be created: "Cannot create file "<name>". <reason>".
struct EFCreateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file was created but could not be written completely; it has been removed.
struct EWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A "vctr" chunk that holds no valid date: "'<date>' is not a valid date and time".
struct EConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// "Division by zero": a format with no channels or samples narrower than a byte.
struct EDivByZero : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What GetWaveInfo found in one file, and the file itself while it is being read.
// Every field starts at zero for each file, so a field whose chunk a file lacks is
// 0, never the value of an earlier file.
struct TWaveInfo {
  bool IsWave = false;             // a usable PCM WAV file
  std::uint64_t FileLen = 0;       // RIFF size (from "ds64" in RF64 and BW64) + 8
  std::uint64_t DataPos = 0;       // offset of the first byte of the "data" contents
  std::uint64_t DataLen = 0;       // "data" size, in bytes, as declared
  std::uint16_t FormatTag = 0;     // as read: 1 = PCM, 0xFFFE = the extensible wrapper
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;    // frames per second
  std::uint32_t BytesPerSecond = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  bool DateFromChunk = false;      // the recording date came from a "vctr" chunk, not the file's time
  std::unique_ptr<TMemoryStream> Buffer;  // the open file; null once the read is over

  // The whole frames the file holds: 0 when it loads nothing. Known before
  // anything is allocated. ReadWaveData reads at most 2^31 - 1 of them.
  std::uint64_t FramesInData() const;
  // The bytes each sample takes in the file, whatever its declared width: 1 loads
  // values 0…255, 2 to 8 load signed 16-bit ones. 0 when the file has no channels
  // or no layout that can be read.
  unsigned SampleBytes() const;
  // Why the read loaded no frames from a file it could open, in one sentence or two
  // for the person who chose it: what the file holds and, where its format is the
  // reason, what the program opens. Russian, UTF-8.
  std::string NothingLoadedReason() const;

  // What the chunk walk noted beyond the fields: whether "fmt " and "data" were
  // there (without either nothing loads, since there is no format or no samples),
  // whether the samples run to the end of the file (a "data" chunk that declares
  // no size and has no chunk after it), and why nothing loads.
  enum class TRefusal { None, NotRiff, NotWave, BadDs64, Format, NoFormat, NoData, Layout, NoRate };
  bool FormatFound = false;
  bool DataFound = false;
  bool DataToEnd = false;
  TRefusal Refusal = TRefusal::None;
  std::uint32_t RefusedId = 0;      // the first four bytes of a file that is not RIFF
  std::uint16_t RefusedFormat = 0;  // the sample format of the first "fmt " refused
};

// The header at the start of a plain file the writer produces (little-endian). An
// RF64 file has the same fields, the sizes 0xFFFFFFFF, and its "ds64" chunk after
// idWave.
struct TWaveHeader {
  char idRiff[4];
  std::uint32_t RiffLen;
  char idWave[4];
  char idFmt[4];
  std::int32_t InfoLen;
  std::uint16_t FormatTag;
  std::uint16_t Channels;
  std::int32_t Freq;
  std::int32_t BytesPerSec;
  std::uint16_t BlockAlign;
  std::uint16_t BitsPerSample;
  char idData[4];
  std::uint32_t DataBytes;
};
static_assert(sizeof(TWaveHeader) == 44);

// The bytes before the samples of a file of `Frames` 16-bit stereo frames at `Rate`:
// the 44 of TWaveHeader while the RIFF size fits 32 bits (up to 0xFFFFFFFF), else
// Rf64Header.
std::string WaveHeader(std::int32_t Frames, std::int32_t Rate);
// The same as RF64, 80 bytes: "ds64" after "WAVE" holds the RIFF size, the data size
// and the frame count in 64 bits and no table; both 32-bit sizes are 0xFFFFFFFF.
std::string Rf64Header(std::int32_t Frames, std::int32_t Rate);

// Opens FileName into Info and walks its chunks. RecordDate becomes the file's
// modification time in local time, or the "vctr" date when the file has one.
// Returns Info.IsWave: true for a RIFF/WAVE (or RF64, BW64) file whose "fmt "
// chunks all say PCM, by format tag 1 or by the extensible wrapper (tag 0xFFFE, at
// least 40 bytes) with the PCM sub-format. The file stays open in Info.Buffer for
// ReadWaveData when it is accepted; a refused file and an error close it.
bool GetWaveInfo(const std::string& FileName, TDateTime& RecordDate, TWaveInfo& Info);

// A stretch of frames [From, To) that a reading has just converted: the values
// of frames From … To − 1 of each channel (Left[0] is frame From), where they
// were put, and the same samples as the 16-bit integers they were converted
// from, in the converting thread's own buffer until the hook returns.
struct TStretch {
  std::size_t From = 0, To = 0;
  const double* Left = nullptr;
  const double* Right = nullptr;
  const std::int16_t* Left16 = nullptr;
  const std::int16_t* Right16 = nullptr;
};
// What a reading hears of each stretch it has converted, from the thread that
// converted it. A long recording is converted by two threads, each its own half
// from the front; every stretch but the last of a half begins and ends at a
// multiple of ConvertedAlign frames where a window holds that many (it does for
// every sample width of two channels).
using TConverted = std::function<void(const TStretch&)>;
constexpr std::size_t ConvertedAlign = 2048;

// Converts the "data" samples of the file GetWaveInfo opened into Info into Left
// and Right, each with room for Info.FramesInData() values (at most 2^31 − 1), and
// returns the number of frames; 0 when the file has none (the reason is noted in Info).
// With Left and Right null, each converting thread puts the values in a small
// buffer of its own, reused from stretch to stretch, and Converted is where
// they are seen (an array on disk is written from there in large writes).
// Closes the file when it returns or throws. It allocates nothing beyond the
// threads' windows.
// A sample takes BitsPerSample / 8 bytes, or BlockAlign / Channels where that
// container is wider or the bits are no whole byte (a container that cannot hold
// them, or wider than 8 bytes, loads nothing). One byte gives 0…255, two their
// signed value, wider ones their most significant 16 bits. Reverse swaps the
// channels; with more than two channels the first two of each frame are read. No
// channels at all is "Division by zero". Long recordings are converted by two
// threads, each filling its own half. A load of 64 MiB of samples or more lets go
// of the file's pages in the page cache behind it, so that it leaves no copy of
// the file in memory; a shorter file stays cached. A file that shrank since
// GetWaveInfo yields the whole frames it still holds. Errors and what Progress
// throws pass on, with the arrays partly filled.
std::int32_t ReadWaveData(TWaveInfo& Info, bool Reverse, double* Left, double* Right,
                          const TProgress& Progress = {}, const TConverted& Converted = {});

// What saving asks of the file system: the calls that create, write, flush, close,
// name and remove the new file. The real ones make the system calls; tests pass
// others that act as a file system without unnamed files, links or renames would,
// that fail one of the calls, or that stop a save between two of its steps.
struct TFileSystemAccess {
  int (*Open)(const char* Path, int Flags, mode_t Mode);
  ssize_t (*Write)(int Fd, const void* Bytes, std::size_t Count);
  int (*Fsync)(int Fd);
  int (*Close)(int Fd);
  int (*LinkAt)(int FromFolder, const char* From, int ToFolder, const char* To, int Flags);
  int (*RenameAt2)(int FromFolder, const char* From, int ToFolder, const char* To, unsigned Flags);
  int (*Unlink)(const char* Path);
};
const TFileSystemAccess& RealFileSystem();

// Creates FileName (never replacing an existing file) and writes SizeF frames of
// LWLeftCH/LWRightCH as 16-bit stereo PCM after WaveHeader (RF64 beyond 4 GiB), each
// sample rounded ties-to-even and keeping its low 16 bits. The declared rate is the recording's own, taken from the
// time line (LWTime[0] is one sample period, also when SizeF is 0; no other entry
// is read, so a one-value array will do); 22050 when there is none. Where the file system allows, the file appears under its name only when
// it is complete and flushed to disk: it is written unnamed in the target's folder
// and then linked to the name, which fails rather than replaces when the name was
// taken meanwhile. Where it has no unnamed files, a hidden temporary name in the same
// folder stands in for it; one left by a save that was cut short is removed by the
// next save there. Where it has no links either (exFAT and FAT cards and sticks,
// many network shares), the hidden file is renamed to the name by a rename that
// never replaces. Only where it refuses that too (the FUSE exFAT driver), the name
// itself is created exclusively, written, flushed and closed: a save cut short there
// can leave an incomplete file under the name. A failed flush or close fails the
// save. On any failure that the process lives to see, nothing new remains. Progress
// hears of each piece written, and 1 once all are, before the file gets its name.
void SaveDataToWavFile(const std::string& FileName, bool Reverse, pDoubleArray& LWTime,
                       pDoubleArray& LWLeftCH, pDoubleArray& LWRightCH, std::int32_t SizeF,
                       const TProgress& Progress = {},
                       const TFileSystemAccess& FileSystem = RealFileSystem());

// The time line of a recording at `rate`: entry j is (j + 1) / rate seconds,
// divided in extended precision and rounded to double, worked out when it is
// asked for rather than stored (a stored one would cost 8 bytes a frame of
// memory, and the load the time to clear them). Empty (rate 0) before a load.
class TTimeLine {
 public:
  TTimeLine() = default;
  explicit TTimeLine(std::uint32_t rate) : rate_(rate) {}
  double operator[](std::int64_t j) const {
    return static_cast<double>(static_cast<long double>(j + 1) / static_cast<long double>(rate_));
  }
  bool Loaded() const { return rate_ != 0; }
  std::uint32_t Rate() const { return rate_; }

 private:
  std::uint32_t rate_ = 0;
};

// Days since 1899-12-30 for a calendar date and time of day, as the editor shows
// dates. No validation.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace WaveFile
