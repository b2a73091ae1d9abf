#include "dsplib/BusErrors.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace BusErrors {
namespace {

// A range is free while its start is 0, and its end is set only after its
// start and cleared before it.
struct Range {
  std::atomic<std::uintptr_t> start{0}, end{0};
  std::atomic<Struck> struck{nullptr};
};
Range ranges[Ranges];

struct sigaction before;
std::uintptr_t pageBytes;

// The watched range that holds `address`, or null.
Range* rangeAt(std::uintptr_t address) {
  for (Range& range : ranges) {
    const std::uintptr_t start = range.start.load(std::memory_order_acquire);
    if (start != 0 && start <= address && address < range.end.load(std::memory_order_acquire)) return &range;
  }
  return nullptr;
}

// Whether the fault at `address` is taken care of: a page of zeros replaces
// the page that faulted.
bool takeFault(std::uintptr_t address) {
  Range* const range = rangeAt(address);
  void* const page = reinterpret_cast<void*>(address & ~(pageBytes - 1));
  if (range == nullptr ||
      mmap(page, pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
    return false;
  range->struck.load()(static_cast<int>(range - ranges));
  return true;
}

void passOn(int signal, siginfo_t* info, void* context) {
  if (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &defaults, nullptr);
    raise(SIGBUS);  // delivered, and deadly, once the handler returns
  } else if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal, info, context);
  } else {
    before.sa_handler(signal);
  }
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // si_code > 0: a fault, not a kill
  if (info->si_code <= 0 || !takeFault(reinterpret_cast<std::uintptr_t>(info->si_addr)))
    passOn(signal, info, context);
  errno = savedErrno;
}

void install() {
  pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&onBusError), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, nullptr, &before);
  sigaction(SIGBUS, &action, nullptr);
}

std::once_flag installed;

}  // namespace

int watch(void* start, std::size_t length, Struck struck) {
  std::call_once(installed, install);
  for (int i = 0; i < Ranges; ++i) {
    std::uintptr_t free = 0;
    if (!ranges[i].start.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(start))) continue;
    ranges[i].struck.store(struck);
    ranges[i].end.store(reinterpret_cast<std::uintptr_t>(start) + length, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget(int range) {
  ranges[range].end.store(0);
  ranges[range].start.store(0, std::memory_order_release);
}

}  // namespace BusErrors
