// Starts the real program as a user would and ends it as the session would.
#include "MemoryGroup.h"
#include "WaveBuilder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdint>

namespace {

// The environment of a program under test: offscreen, and under the sanitizer
// build the web engine's own mismatched deletes do not count against ours.
QProcessEnvironment programEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1")) +
                 QStringLiteral(":new_delete_type_mismatch=0"));
  return env;
}

// One second of a two-channel PCM recording at 8000 frames per second.
QString writeWav(const QString& path, std::uint16_t bits) {
  const std::string silence(std::size_t(8000 * 2 * bits / 8), bits == 8 ? char(128) : char(0));
  const std::string b = wavtest::Riff().fmt(2, 8000, bits).chunk("data", silence).bytes();
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(b.data(), qint64(b.size())) != qint64(b.size()))
    ADD_FAILURE() << "cannot write " << path.toStdString();
  return path;
}

}  // namespace

TEST(Program, StartsOffscreenAndEndsCleanlyOnTermination) {
  QProcess program;
  program.setProcessEnvironment(programEnvironment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(TEMBRIX_BINARY), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  // Give it time to build its windows and start the web engine.
  EXPECT_FALSE(program.waitForFinished(3000)) << "the program ended by itself";
  ASSERT_EQ(program.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

// The browser engine's start costs more than all the rest of the start-up: the
// executable leaves it to the welcome window's library, loaded once the main
// window is on the screen.
TEST(Program, LeavesTheBrowserEngineToTheWelcomeWindowsLibrary) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {QStringLiteral(TEMBRIX_BINARY)});
  ASSERT_TRUE(ldd.waitForFinished(10000));
  const QString linked = QString::fromLocal8Bit(ldd.readAllStandardOutput());
  EXPECT_TRUE(linked.contains(QStringLiteral("libQt6Widgets"))) << linked.toStdString();
  EXPECT_FALSE(linked.contains(QStringLiteral("WebEngine"))) << linked.toStdString();
}

namespace {

// A termination signal while a dialog or a message box of the program is up
// ends the run as closing the main window does: every window freed, exit 0.
struct TerminationCase {
  const char* name;
  QStringList arguments;  // of the driver; "%1" stands for the folder
  QString modal;          // what the driver reports as up
};
void PrintTo(const TerminationCase& c, std::ostream* out) { *out << c.name; }

class TerminationWithModalUp : public testing::TestWithParam<TerminationCase> {};

}  // namespace

TEST_P(TerminationWithModalUp, EndsCleanlyWithCodeZero) {
  QTemporaryDir dir;
  writeWav(dir.filePath(QStringLiteral("16.wav")), 16);
  writeWav(dir.filePath(QStringLiteral("8.wav")), 8);
  QStringList arguments = GetParam().arguments;
  for (QString& a : arguments) a = a.arg(dir.path());

  QProcess driver;
  driver.setProcessEnvironment(programEnvironment());
  driver.setProcessChannelMode(QProcess::SeparateChannels);
  driver.setReadChannel(QProcess::StandardOutput);
  driver.start(QStringLiteral(TEMBRIX_TERMINATION_DRIVER), arguments);
  ASSERT_TRUE(driver.waitForStarted(10000));
  QString reported;
  while (reported.isEmpty() && driver.state() == QProcess::Running) {
    if (!driver.canReadLine() && !driver.waitForReadyRead(60000)) break;
    while (driver.canReadLine()) {
      const QString line = QString::fromUtf8(driver.readLine()).trimmed();
      if (line.startsWith(QStringLiteral("modal "))) reported = line.mid(6);
    }
  }
  ASSERT_EQ(reported, GetParam().modal) << driver.readAllStandardError().toStdString();
  // The modal loop is running now.
  QThread::msleep(300);
  ::kill(static_cast<pid_t>(driver.processId()), SIGTERM);
  ASSERT_TRUE(driver.waitForFinished(30000));
  const QString rest = QString::fromUtf8(driver.readAllStandardOutput());
  const std::string errors = driver.readAllStandardError().toStdString();
  EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit) << errors;
  EXPECT_EQ(driver.exitCode(), 0) << errors;
  EXPECT_TRUE(rest.contains(QStringLiteral("ended 0"))) << rest.toStdString() << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Program, TerminationWithModalUp,
    testing::Values(TerminationCase{"OpenDialog", {QStringLiteral("open")}, QStringLiteral("QFileDialog|Открыть")},
                    TerminationCase{"SaveDialog",
                                    {QStringLiteral("save"), QStringLiteral("%1/16.wav")},
                                    QStringLiteral("QFileDialog|Сохранить как")},
                    TerminationCase{"PlayFormatMismatchBox",
                                    {QStringLiteral("play"), QStringLiteral("%1/8.wav")},
                                    QStringLiteral("QMessageBox|Несоответствие формата")},
                    TerminationCase{"QuestionAboutEdits",
                                    {QStringLiteral("close"), QStringLiteral("%1/16.wav")},
                                    QStringLiteral("QMessageBox|Тембрикс")},
                    TerminationCase{"ProgressWindow",
                                    {QStringLiteral("slow-open"), QStringLiteral("%1/16.wav")},
                                    QStringLiteral("QDialog|Тембрикс")}),
    [](const testing::TestParamInfo<TerminationCase>& info) { return std::string(info.param.name); });

namespace {

// The driver's run of "load" in a memory group of `limit` bytes: what it said,
// how it ended, and the group's peak use.
struct LimitedRun {
  QStringList lines;
  bool killed = false;
  int exitCode = -1;
  std::uint64_t peak = 0;
};

LimitedRun loadWithin(std::uint64_t limit, const QString& wav, const QString& cache) {
  LimitedRun run;
  const MemoryGroup group("tembrix-limit-" + std::to_string(limit), limit);
  if (!group.why().empty()) {
    run.lines << QString::fromStdString(group.why());
    return run;
  }
  const std::string procs = group.procs();
  QProcess driver;
  QProcessEnvironment environment = programEnvironment();
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
  driver.setProcessEnvironment(environment);
  driver.setChildProcessModifier([&procs] {
    if (!MemoryGroup::join(procs.c_str())) ::_exit(97);
  });
  driver.start(QStringLiteral(TEMBRIX_TERMINATION_DRIVER), {QStringLiteral("load"), wav});
  if (!driver.waitForFinished(60000)) driver.kill();
  driver.waitForFinished();
  run.lines = QString::fromUtf8(driver.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  run.killed = driver.exitStatus() != QProcess::NormalExit;
  run.exitCode = driver.exitCode();
  run.peak = group.peak();
  return run;
}

}  // namespace

// The real program opens a recording in memory groups whose limits lie around
// what the open needs: each run either loads the recording or refuses it with
// a message, and none is killed. With its cache folder on the disk it loads
// under every limit, the arrays in a file where memory cannot hold them; with
// the cache folder in memory (tmpfs) the lower limits refuse.
TEST(Program, UnderAnyMemoryLimitTheOpenLoadsOrRefusesButIsNeverKilled) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address checker's shadow and quarantine take memory that the open does not count";
#endif
  {
    const MemoryGroup probe("tembrix-limit-probe", std::uint64_t{1} << 40);
    if (!probe.why().empty()) GTEST_SKIP() << probe.why();
  }
  // 20 M frames of silence, sparse on disk: three buffers of 160 MB.
  QTemporaryDir dir;
  const std::uint32_t frames = 20000000;
  const QString wav = dir.filePath(QStringLiteral("long.wav"));
  {
    const std::string header = wavtest::Riff().fmt(2, 44100, 16).chunkDeclaring("data", frames * 4, "").bytes();
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(header.data(), qint64(header.size())) == qint64(header.size()));
    ASSERT_TRUE(f.resize(qint64(header.size()) + qint64(frames) * 4));
  }
  const QString loaded = QStringLiteral("loaded %1").arg(frames);
  // The refusal names the memory the recording needs, and why its cache folder cannot take it.
  const QString refused = QStringLiteral("message 4|Запись не помещается в память (");
  const QTemporaryDir onDisk(QDir::currentPath() + QStringLiteral("/cache-XXXXXX"));
  const QTemporaryDir inMemory(QStringLiteral("/dev/shm/tembrix-cache-XXXXXX"));
  if (!inMemory.isValid()) GTEST_SKIP() << "no file system in memory at /dev/shm";

  // With room to spare it loads; its peak is where the series centres.
  const LimitedRun roomy = loadWithin(std::uint64_t{3} << 30, wav, onDisk.path());
  ASSERT_FALSE(roomy.killed);
  ASSERT_TRUE(roomy.lines.contains(loaded)) << roomy.lines.join(u'|').toStdString();
  const std::uint64_t buffers = std::uint64_t(3) * frames * sizeof(double);
  int loads = 0, refusals = 0;
  for (int step = -8; step <= 2; ++step) {  // 5 % of the buffers apart
    const std::uint64_t limit = roomy.peak + std::int64_t(buffers) * step / 20;
    const bool disk = step % 2 == 0;
    const LimitedRun run = loadWithin(limit, wav, disk ? onDisk.path() : inMemory.path());
    const std::string said = run.lines.join(u'|').toStdString();
    const std::string seen = "limit " + std::to_string(limit >> 20) + " MiB, cache " + (disk ? "on disk" : "in memory") +
                             ", peak " + std::to_string(run.peak >> 20) + " MiB: " + said;
    std::printf("%s\n", seen.c_str());  // the series, for the log
    SCOPED_TRACE(seen);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.exitCode, 0);
    const bool refusedIt = !run.lines.filter(refused).isEmpty();
    EXPECT_NE(run.lines.contains(loaded), refusedIt);
    if (disk) {
      EXPECT_FALSE(refusedIt);
    }
    (refusedIt ? refusals : loads) += 1;
  }
  EXPECT_GT(loads, 0);
  EXPECT_GT(refusals, 0);
}
