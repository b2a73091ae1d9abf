// What the user reads about where a recording's samples live: memory that
// cannot hold them, a cache folder that cannot take them, a disk that fails
// under them, a recording too long to hold or shorter than its file said.
// Every text is Russian, and every system error the user can meet there is
// told in Russian words: an error number without words of its own gets a
// general phrase with the number, never the C library's English.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The open is refused before anything is allocated when neither memory nor
// the cache folder can hold the recording.
class ENotEnoughMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A recording longer than a document holds (2³¹ − 1 frames), refused before
// anything is allocated; the text gives its length at its rate.
class ERecordingTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The disk under the cache folder failed to take a recording's samples. An
// open that met the failure keeps nothing; a cut leaves the recording damaged;
// a damaged recording is never saved. The text names the folder and the
// system's reason.
class ECacheDiskFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace SampleMessages {

// Why a write, a flush or a read of the cache file failed.
std::string DiskReason(int error);
// What keeps a cache folder from holding arrays, besides space: DiskReason's
// words, or the folder's own (HeldInMemory for a folder whose files would
// stay in memory).
constexpr int HeldInMemory = -1;
std::string FolderReason(int error);
// What stands in place of a cache folder (or of a folder on its path) that
// cannot be made: `path` is a file, or (`link`) a symbolic link to `target`,
// which does not exist.
std::string InPlaceOfFolder(const std::string& path, bool link, const std::string& target);

// "Недостаточно памяти и места на диске…": neither memory nor any cache
// folder; `need` is what the recording asks of memory, in bytes.
ENotEnoughMemory MemoryRefusal(std::uint64_t need);
// Memory cannot hold it and `folder` cannot be used, for FolderReason(error).
ENotEnoughMemory FolderRefusal(std::uint64_t need, const std::string& folder, int error);
ENotEnoughMemory FolderRefusal(std::uint64_t need, const std::string& folder, const std::string& reason);
// Memory cannot hold it and the disk with `folder` has `free` of the `asked` bytes.
ENotEnoughMemory SpaceRefusal(std::uint64_t need, const std::string& folder, std::uint64_t asked, std::uint64_t free);

// An open whose disk failed: nothing is kept.
ECacheDiskFailure OpenFailure(const std::string& folder, int error);
// A cut whose disk failed: the recording is damaged and cannot be saved.
ECacheDiskFailure Damaged(const std::string& folder, int error);
// Damage no cut met: the disk failed under a recording while it was shown or
// played (a page of it could not be read, its file system turned read-only,
// or the kernel failed to write it back). It cannot be saved; reopen the file.
std::string DamagedWhileShown(const std::string& folder, int error);
// The question on closing the window of a damaged recording from the file
// `name`: it cannot be saved, only closed without saving.
std::string DamagedOnClose(const std::string& name);
// A save refused because the recording is damaged; nothing is written.
ECacheDiskFailure SaveRefusal(const std::string& folder, int error);

// The frames a cut removed could not be kept, so the cut cannot be undone:
// neither memory nor the cache folder holds them (NoUndoForLackOfRoom), or
// the disk with `folder` failed while they were written there (KeepFailure).
std::string NoUndoForLackOfRoom();
ECacheDiskFailure KeepFailure(const std::string& folder, int error);
// An undo refused before anything changed: the disk with `folder` lost the
// frames the cut removed.
ECacheDiskFailure KeptFramesLost(const std::string& folder, int error);
// An undo refused before anything changed: the disk with `folder` could not
// take back the room the cut gave up.
ECacheDiskFailure NoRoomToUndo(const std::string& folder, int error);

// A recording of `frames` frames at `rate`, longer than 2³¹ − 1 frames. Its
// length is rounded up and the limit's down, so the one always reads longer.
ERecordingTooLong TooLong(std::uint64_t frames, std::uint32_t rate);

// A file that shrank while it was read: `read` of the `declared` frames came in.
std::string ShortFileNotice(std::uint64_t read, std::uint64_t declared, std::uint32_t rate);

}  // namespace SampleMessages
