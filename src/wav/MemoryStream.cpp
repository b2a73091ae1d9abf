/*
 * Implements TMemoryStream over a read-only file descriptor whose size is fixed when the file is
 * opened. ByteAt keeps one aligned 4096-byte piece around the last byte asked for. Read copies
 * straight into the caller's buffer. The little-endian Read* methods all end in ReadBT, so they go
 * through that piece and advance Position. Open and read failures of the system become EFOpenError
 * naming the file.
 */
#include "wav/WaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace WaveFile {

namespace {

// The piece of the file ByteAt keeps.
constexpr std::size_t blockBytes = 4096;

std::string systemError(int error) { return std::strerror(error); }

std::string openError(const std::string& fileName, const std::string& reason) {
  return "Cannot open file \"" + fileName + "\". " + reason;
}

}  // namespace

TMemoryStream::TMemoryStream(const std::string& fileName) : name_(fileName) {
  // Non-blocking so that a named pipe cannot hang the open; it is refused below.
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw EFOpenError(openError(fileName, systemError(errno)));
  struct stat info {};
  int error = ::fstat(fd_, &info) != 0 ? errno : 0;
  // The first failing check gives the reason: an fstat error, then a directory, then anything else
  // that is not a regular file. An empty reason means the file is accepted.
  std::string reason = error != 0              ? systemError(error)
                       : S_ISDIR(info.st_mode) ? systemError(EISDIR)
                       : !S_ISREG(info.st_mode) ? "Not a regular file"
                                                : "";
  if (!reason.empty()) {
    ::close(fd_);
    throw EFOpenError(openError(fileName, reason));
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
  block_ = std::make_unique<std::uint8_t[]>(blockBytes);
}

TMemoryStream::~TMemoryStream() { ::close(fd_); }

std::uint8_t TMemoryStream::ByteAt(std::uint64_t at) {
  if (at >= size_) return 0;
  // Example: with a 6000-byte file, at = 5000 gives blockStart_ = 4096, and min(4096, 6000 - 4096)
  // = 1904 bytes are read.
  if (at < blockStart_ || at - blockStart_ >= blockLength_) {
    blockLength_ = 0;  // forgotten first, in case the read throws
    blockStart_ = at - at % blockBytes;
    blockLength_ = Read(blockStart_, block_.get(), std::min<std::uint64_t>(blockBytes, size_ - blockStart_));
  }
  // Read returns fewer bytes where the file shrank, so `at` can lie past what was read and yields
  // 0.
  return at - blockStart_ < blockLength_ ? block_[at - blockStart_] : 0;
}

std::size_t TMemoryStream::Read(std::uint64_t at, std::uint8_t* to, std::size_t count) {
  if (at >= size_) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd_, to + got, count - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw EFOpenError(openError(name_, systemError(errno)));
    }
    if (n == 0) break;  // the file shrank since it was opened
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void TMemoryStream::LetGo(std::uint64_t at, std::uint64_t count) {
  // Only advice: where the system cannot take it, the pages simply stay cached.
  if (count > 0) ::posix_fadvise(fd_, static_cast<off_t>(at), static_cast<off_t>(count), POSIX_FADV_DONTNEED);
}

std::uint64_t TMemoryStream::ReadQW() {
  // The low half is read in its own statement, so it comes before the high half.
  std::uint64_t lo = ReadDW();
  return lo | std::uint64_t(ReadDW()) << 32;
}

std::uint32_t TMemoryStream::ReadDW() {
  std::uint32_t lo = ReadWD();
  return lo | std::uint32_t(ReadWD()) << 16;
}

std::uint16_t TMemoryStream::ReadWD() {
  std::uint16_t lo = ReadBT();
  return static_cast<std::uint16_t>(lo | ReadBT() << 8);
}

std::uint8_t TMemoryStream::ReadBT() { return ByteAt(Position++); }

}  // namespace WaveFile
