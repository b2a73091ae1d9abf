// Start-up as the user sees it: from the exec of the program to the map of its
// main window on an X server, beside the same for a minimal Qt Widgets program
// (a main window with a menu and an MDI area, nothing else), the anchor. The
// benchmark starts an Xvfb of its own and watches the root window for MapNotify
// events; the two programs take turns, one untimed start of each first, then
// nine of each. Goal: the program's median within 150 ms.
//
//   tembrix_startup_bench [--benchmark_…]        the measurement
//   tembrix_startup_bench --minimal-window       the anchor program itself
#include "support/BenchRecording.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kMinimalTitle = "Minimal Qt window";
const char* const kProgramTitle = "Тембрикс";

int minimalWindowMain(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QString::fromUtf8(kMinimalTitle));
  window.menuBar()->addAction(QStringLiteral("Открыть файл"));
  window.setCentralWidget(new QMdiArea);
  window.show();
  return app.exec();
}

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// An X server of the benchmark's own; the display's name once it accepts clients.
struct TXServer {
  pid_t pid = -1;
  std::string display;
  TXServer() {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    // The number and its line end come in separate writes; the server ends
    // when the second finds the pipe closed.
    std::string number;
    char c = 0;
    while (pid > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      std::abort();
    }
    display = ":" + number;
  }
  ~TXServer() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

bool named(Display* d, Window w, const char* want) {
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* text = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &text) == Success &&
      text) {
    found = std::strstr(reinterpret_cast<char*>(text), want) != nullptr;
    XFree(text);
  }
  return found;
}

// Seconds from the exec of `argv` to the map of its top-level window named
// `title`; the program is then ended. Negative when it never mapped.
double secondsToMap(Display* d, const std::string& display, const std::vector<std::string>& argv, const char* title) {
  while (XPending(d)) {  // what earlier runs left behind
    XEvent stale;
    XNextEvent(d, &stale);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = monotonicSeconds();
  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    execv(args[0], args.data());
    _exit(127);
  }
  double mapped = -1;
  while (mapped < 0 && monotonicSeconds() - start < 20) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && named(d, e.xmap.window, title)) mapped = monotonicSeconds();
    }
    pollfd p = {ConnectionNumber(d), POLLIN, 0};
    if (mapped < 0) poll(&p, 1, 5);
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 500 && waitpid(child, nullptr, WNOHANG) == 0; ++i) usleep(20000);
  if (waitpid(child, nullptr, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return mapped < 0 ? -1 : mapped - start;
}

std::string selfPath;

void BM_StartUpToMappedWindow(benchmark::State& state) {
  TXServer server;
  Display* d = XOpenDisplay(server.display.c_str());
  if (!d) std::abort();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  const std::vector<std::string> program = {TEMBRIX_BINARY}, minimal = {selfPath, "--minimal-window"};
  state.counters["load_before"] = benchrec::loadAverage();
  std::vector<double> programMs, minimalMs;
  for (auto _ : state) {
    secondsToMap(d, server.display, program, kProgramTitle);
    secondsToMap(d, server.display, minimal, kMinimalTitle);
    for (int round = 0; round < 9; ++round) {
      programMs.push_back(1e3 * secondsToMap(d, server.display, program, kProgramTitle));
      minimalMs.push_back(1e3 * secondsToMap(d, server.display, minimal, kMinimalTitle));
    }
    state.SetIterationTime(benchrec::median(programMs) / 1e3);
  }
  state.counters["load_after"] = benchrec::loadAverage();
  benchrec::addSpread(state, "program", programMs);
  benchrec::addSpread(state, "minimal", minimalMs);
  state.counters["goal_program_ms"] = 150;
  XCloseDisplay(d);
}
BENCHMARK(BM_StartUpToMappedWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--minimal-window") == 0) return minimalWindowMain(argc, argv);
  selfPath = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
