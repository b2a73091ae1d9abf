// The first of several failures, kept for good: threads that work side by
// side, or calls that fail one after another, note their errno here and all
// read the first one noted.
#pragma once

#include <atomic>

// Notes `error` (an errno; 0 is none) in `failure` unless it holds one
// already; returns what it holds.
inline int KeepFirst(std::atomic<int>& failure, int error) {
  int none = 0;
  if (error != 0) failure.compare_exchange_strong(none, error);
  return failure.load();
}
