#include "WaveTestSupport.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

using namespace wavtest;

namespace {

::testing::Environment* const library = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// The ways the writer can give the finished file its name, each forced by a file
// system that refuses what the ways before it need: linking the unnamed file's
// descriptor, linking it through its name under /proc, a hidden temporary name
// linked or, without links, renamed to the name, and, with neither unnamed files,
// links nor renames that never replace, the name itself.
enum class TSaveWay { LinkDescriptor, LinkThroughProc, HiddenLink, HiddenRename, NameItself };
const TSaveWay wholeOrNothingWays[] = {TSaveWay::LinkDescriptor, TSaveWay::LinkThroughProc, TSaveWay::HiddenLink,
                                       TSaveWay::HiddenRename};
const TSaveWay allWays[] = {TSaveWay::LinkDescriptor, TSaveWay::LinkThroughProc, TSaveWay::HiddenLink,
                            TSaveWay::HiddenRename, TSaveWay::NameItself};

std::set<std::string> listing(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  return names;
}

bool isHidden(const std::string& name) { return name.rfind(".tembrix-save-", 0) == 0; }

// The state the test's file system works on: the way it leaves the writer, the call
// it makes fail with EIO, and the steps of a save (each write of the file's bytes
// and the link or rename to its name), which it counts and at `stepToStop` kills
// the process or runs `atStep`.
TSaveWay saveWay = TSaveWay::LinkDescriptor;
enum class TCall { None, Fsync, Close, Rename };
TCall failing = TCall::None;
int stepsTaken = 0;
int stepToStop = 0;
void (*atStep)() = nullptr;
void countStep() {
  if (++stepsTaken == stepToStop) atStep != nullptr ? atStep() : void(::raise(SIGKILL));
}

int testOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && saveWay >= TSaveWay::HiddenLink) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

ssize_t testWrite(int fd, const void* bytes, std::size_t count) {
  countStep();
  return ::write(fd, bytes, count);
}

int testLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && saveWay != TSaveWay::LinkDescriptor) {
    errno = ENOENT;  // as for a user without the capability to link a descriptor
    return -1;
  }
  if (saveWay >= TSaveWay::HiddenRename) {
    errno = EPERM;
    return -1;
  }
  if (!isHidden(std::filesystem::path(to).filename())) countStep();
  return ::linkat(fromFolder, from, toFolder, to, flags);
}

bool fails(TCall call) {
  if (failing != call) return false;
  errno = EIO;
  return true;
}

int testRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (saveWay == TSaveWay::NameItself) {
    errno = EINVAL;  // as the FUSE exFAT driver answers a rename with flags
    return -1;
  }
  if (!isHidden(std::filesystem::path(to).filename()) && (countStep(), fails(TCall::Rename))) return -1;
  return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int testFsync(int fd) { return fails(TCall::Fsync) ? -1 : ::fsync(fd); }
// The descriptor goes, whatever close says.
int testClose(int fd) { return ::close(fd) != 0 || fails(TCall::Close) ? -1 : 0; }

const WaveFile::TFileSystemAccess testFileSystem{testOpen,   testWrite,  testFsync, testClose,
                                                 testLinkAt, testRename, ::unlink};

class WaveSave : public ::testing::Test {
 protected:
  static constexpr int frames = 50000;  // four writes of the file's bytes
  TempDir dir;
  Buffers b;

  WaveSave() { fillRamps(b, frames, 8000); }
  ~WaveSave() override {
    saveWay = TSaveWay::LinkDescriptor;
    failing = TCall::None;
    stepToStop = 0;
    atStep = nullptr;
  }
  void save(const std::string& path) {
    WaveFile::SaveDataToWavFile(path, false, b.time, b.left, b.right, frames, {}, testFileSystem);
  }
  void expectComplete(const std::string& path) {
    Loaded r = load(path);
    ASSERT_TRUE(r.isWave);
    ASSERT_EQ(r.frames, frames);
    EXPECT_EQ(r.left.back(), b.left[frames - 1]);
    EXPECT_EQ(r.right.back(), b.right[frames - 1]);
  }
  // Saves `path` in a child process that is killed at the given step of the save.
  void saveKilledAt(TSaveWay way, const std::string& path, int step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      saveWay = way;
      stepsTaken = 0;
      stepToStop = step;
      try {
        save(path);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
  }
};

TEST_F(WaveSave, KilledAtAnyStepLeavesNoFileUnderTheNameAndNothingElseNew) {
  const std::string target = dir.file("out.wav");
  dir.write("other.wav", "keep");
  stepsTaken = 0;
  save(dir.file("count.wav"));
  std::filesystem::remove(dir.file("count.wav"));
  const int steps = stepsTaken;
  ASSERT_EQ(steps, 5);  // four writes and the link

  for (TSaveWay way : wholeOrNothingWays) {
    SCOPED_TRACE(int(way));
    for (int step = 1; step <= steps; ++step) {
      saveKilledAt(way, target, step);
      std::set<std::string> left = listing(dir);
      EXPECT_EQ(left.count("out.wav"), 0u) << "step " << step;
      left.erase("other.wav");
      if (way >= TSaveWay::HiddenLink) {
        // At most the hidden file of the killed save, which the next save removes.
        ASSERT_LE(left.size(), 1u);
        for (const std::string& name : left) EXPECT_TRUE(isHidden(name)) << name;
        saveWay = way;
        save(dir.file("next.wav"));
        EXPECT_EQ(listing(dir), (std::set<std::string>{"other.wav", "next.wav"}));
        std::filesystem::remove(dir.file("next.wav"));
      } else {
        EXPECT_TRUE(left.empty()) << "step " << step << ": " << left.size() << " new";
      }
    }
  }
  saveWay = TSaveWay::LinkDescriptor;
  save(target);
  expectComplete(target);
  EXPECT_EQ(readFile(dir.file("other.wav")), "keep");
}

// Without unnamed files and links the file is written under its name: a save killed
// while writing leaves at most that file, incomplete, and nothing else.
TEST_F(WaveSave, KilledWhileWritingUnderTheNameLeavesAtMostThatFile) {
  const std::string target = dir.file("out.wav");
  dir.write("other.wav", "keep");
  for (int step = 1; step <= 4; ++step) {  // the four writes
    saveKilledAt(TSaveWay::NameItself, target, step);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"other.wav", "out.wav"})) << "step " << step;
    EXPECT_LT(std::filesystem::file_size(target), 44u + 4 * frames);
    std::filesystem::remove(target);
  }
  EXPECT_EQ(readFile(dir.file("other.wav")), "keep");
}

TEST_F(WaveSave, EveryWayWritesTheSameFileWithTheUsualPermissions) {
  std::string first;
  for (mode_t mask : {022, 077}) {
    for (TSaveWay way : allWays) {
      SCOPED_TRACE(int(way));
      saveWay = way;
      const std::string path = dir.file("out.wav");
      const mode_t saved = ::umask(mask);
      save(path);
      ::umask(saved);
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(listing(dir), std::set<std::string>{"out.wav"});
      const std::string bytes = readFile(path);
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first);
      std::filesystem::remove(path);
    }
  }
  EXPECT_EQ(first.size(), 44u + 4 * frames);
}

// An ordinary user cannot link a descriptor itself: the save then takes the
// descriptor's name under /proc, with the same result.
TEST_F(WaveSave, WithoutTheCapabilityToLinkADescriptorTheSaveStillSucceeds) {
  const std::string path = dir.file("out.wav");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(3);
    caps[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective &= ~CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(4);
    try {
      save(path);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(listing(dir), std::set<std::string>{"out.wav"});
  expectComplete(path);
}

// A failed flush or close is a failed save, as is a failed rename to the name: the
// name is left free and nothing else new remains, whichever way the save took.
TEST_F(WaveSave, AFailedFlushCloseOrRenameLeavesNothing) {
  const std::string path = dir.file("out.wav");
  for (TSaveWay way : allWays) {
    for (TCall call : {TCall::Fsync, TCall::Close, TCall::Rename}) {
      if (call == TCall::Rename && way != TSaveWay::HiddenRename) continue;
      SCOPED_TRACE(10 * int(way) + int(call));
      saveWay = way;
      failing = call;
      try {
        save(path);
        ADD_FAILURE() << "saved";
      } catch (const std::runtime_error& e) {
        const std::string what = call == TCall::Rename ? "Cannot create file \"" : "Cannot write file \"";
        EXPECT_EQ(std::string(e.what()), what + path + "\". Input/output error");
      }
      EXPECT_EQ(listing(dir), std::set<std::string>{});
    }
  }
}

std::string takenName;
void takeTheName() { std::ofstream(takenName) << "precious"; }

TEST_F(WaveSave, ANameTakenWhileWritingIsNeverReplaced) {
  takenName = dir.file("out.wav");
  for (TSaveWay way : wholeOrNothingWays) {
    SCOPED_TRACE(int(way));
    saveWay = way;
    stepsTaken = 0;
    stepToStop = 5;  // just before the link or the rename
    atStep = takeTheName;
    try {
      save(takenName);
      FAIL() << "saved";
    } catch (const WaveFile::EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + takenName + "\". File exists");
    }
    EXPECT_EQ(readFile(takenName), "precious");
    EXPECT_EQ(listing(dir), std::set<std::string>{"out.wav"});
    std::filesystem::remove(takenName);
  }
}

TEST_F(WaveSave, TheNextSaveRemovesStaleHiddenFilesButNotOnesInUse) {
  dir.write(".tembrix-save-ab12cd", "left by a save that was killed");
  dir.write(".tembrix-save-notours", "a name of another length");
  dir.write(".tembrix-save-zz99zz", "a save in progress");
  const int inUse = ::open(dir.file(".tembrix-save-zz99zz").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inUse, 0);
  ASSERT_EQ(::flock(inUse, LOCK_EX), 0);
  saveWay = TSaveWay::HiddenLink;
  save(dir.file("out.wav"));
  ::close(inUse);
  EXPECT_EQ(listing(dir), (std::set<std::string>{".tembrix-save-notours", ".tembrix-save-zz99zz", "out.wav"}));
  expectComplete(dir.file("out.wav"));
}

}  // namespace
