// The file a read works on (TMemoryStream), included by WaveFile.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace WaveFile {

// The file being read, with a read position. The file stays open from GetWaveInfo
// to the end of ReadWaveData, so renaming or deleting it in between changes nothing.
// Its bytes are fetched in small pieces as they are needed rather than copied whole
// into memory: the chunk walk touches a few of them, and the samples pass through
// a small reused window on their way into the two buffers, so a load costs no
// file-sized memory and no fresh page per 4 KiB of file. Offsets are 64-bit.
class TMemoryStream {
 public:
  // Opens a regular file; throws EFOpenError naming it and the reason.
  explicit TMemoryStream(const std::string& fileName);
  ~TMemoryStream();
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  // The file's size when it was opened.
  std::uint64_t Size() const { return size_; }
  // The byte at `at`; 0 past the end, or where the file has shrunk since it was opened.
  std::uint8_t ByteAt(std::uint64_t at);
  // Copies up to `count` bytes from `at` into `to` and returns how many there were:
  // fewer only at the end of the file. Throws EFOpenError when the system fails.
  std::size_t Read(std::uint64_t at, std::uint8_t* to, std::size_t count);
  // Tells the system that the file's cached pages inside [at, at + count) will not
  // be read again, so it can drop them. Safe from several threads at once.
  void LetGo(std::uint64_t at, std::uint64_t count);
  const std::string& FileName() const { return name_; }

  // Little-endian reads at Position; each advances it by its width. Bytes past the
  // end read as 0.
  std::uint64_t ReadQW();
  std::uint32_t ReadDW();
  std::uint16_t ReadWD();
  std::uint8_t ReadBT();
  // May stand past the end after a read that ran out of bytes.
  std::uint64_t Position = 0;

 private:
  std::string name_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> block_;  // the piece around the last ByteAt
  std::uint64_t blockStart_ = 0;
  std::size_t blockLength_ = 0;
};

}  // namespace WaveFile
