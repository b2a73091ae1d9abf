#include "dsplib/BusErrors.h"

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace BusErrors {
namespace {

// A range's fields are set while it is Changing and read by the handler only
// while it is Watched and the handler is one of its holders. forget() makes it
// Changing and then waits for the holders to leave. Both sides use
// sequentially consistent operations, so either a handler's hold comes first
// and forget() waits for it, or forget() comes first and the handler sees the
// range unwatched: a handler never pairs the start of one block with the end
// of another, and never maps zeros over a range forget() has let go.
enum State : int { Free, Changing, Watched };
enum Pages : int { FromFile, Replacing, Zeros };

struct Range {
  std::atomic<int> state{Free};
  std::atomic<int> holders{0};
  std::atomic<int> pages{FromFile};
  std::atomic<std::uintptr_t> start{0}, end{0};
  std::atomic<Struck> struck{nullptr};
};
Range ranges[Ranges];

struct sigaction before;

// The watched range that holds `address`, held by the caller, or null.
Range* holdRangeAt(std::uintptr_t address) {
  for (Range& range : ranges) {
    if (range.state.load(std::memory_order_relaxed) != Watched) continue;
    range.holders.fetch_add(1);
    if (range.state.load() == Watched && range.start.load(std::memory_order_relaxed) <= address &&
        address < range.end.load(std::memory_order_relaxed))
      return &range;
    range.holders.fetch_sub(1);
  }
  return nullptr;
}

// Whether the fault at `address` is taken care of. The first fault in a range
// turns all of it to zeros in one mapping, however scattered the faults would
// be, so a damaged range costs one mapping, not one per page. A fault there
// while another thread does that is tried again until it is done, and so is
// one that reaches the handler only once it is done (the access began on the
// file's page): tried again, it reads the zeros, which cannot fault.
bool takeFault(std::uintptr_t address) {
  Range* const range = holdRangeAt(address);
  if (range == nullptr) return false;
  int pages = FromFile;
  bool taken = false;
  if (range->pages.compare_exchange_strong(pages, Replacing)) {
    const std::uintptr_t start = range->start.load(std::memory_order_relaxed);
    range->struck.load(std::memory_order_relaxed)(static_cast<int>(range - ranges));
    taken = mmap(reinterpret_cast<void*>(start), range->end.load(std::memory_order_relaxed) - start,
                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    range->pages.store(taken ? Zeros : FromFile);
  } else {
    taken = pages == Replacing || pages == Zeros;
  }
  range->holders.fetch_sub(1);
  return taken;
}

// A SIGBUS that is no watched range's goes where it went before: to the
// handler there was, or to the default, which ends the process. One sent by a
// process (si_code <= 0) that was ignored stays ignored; a fault cannot be
// ignored (the kernel ends the process for it anyway), so for it the default
// comes back and the access, tried again, faults once more and ends the process.
void passOn(int signal, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;
  if (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN) {
    if (sent && before.sa_handler == SIG_IGN) return;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &defaults, nullptr);
    if (sent) raise(SIGBUS);  // delivered, and deadly, once the handler returns
  } else if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal, info, context);
  } else {
    before.sa_handler(signal);
  }
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (info->si_code <= 0 || !takeFault(reinterpret_cast<std::uintptr_t>(info->si_addr)))
    passOn(signal, info, context);
  errno = savedErrno;
}

void install() {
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
    Range& range = ranges[i];
    int free = Free;
    if (!range.state.compare_exchange_strong(free, Changing)) continue;
    range.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_relaxed);
    range.end.store(reinterpret_cast<std::uintptr_t>(start) + length, std::memory_order_relaxed);
    range.struck.store(struck, std::memory_order_relaxed);
    range.pages.store(FromFile, std::memory_order_relaxed);
    range.state.store(Watched);
    return i;
  }
  return -1;
}

void forget(int range) {
  ranges[range].state.store(Changing);
  while (ranges[range].holders.load() != 0) sched_yield();
  ranges[range].state.store(Free);
}

}  // namespace BusErrors
