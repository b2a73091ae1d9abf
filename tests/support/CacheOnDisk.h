// A disk folder that the document takes as its cache home: $XDG_CACHE_HOME
// names it while the object lives.
#pragma once

#include "samples/CacheFolder.h"
#include "ScratchMounts.h"

#include <cstdlib>
#include <string>

struct CacheOnDisk : DiskFolder {
  CacheOnDisk()
      : DiskFolder([](const std::string& folder) {
          ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
          return !Tembrix::DiskFolder().empty();
        }) {}
  ~CacheOnDisk() { ::unsetenv("XDG_CACHE_HOME"); }
  CacheOnDisk(const CacheOnDisk&) = delete;
  CacheOnDisk& operator=(const CacheOnDisk&) = delete;
};
