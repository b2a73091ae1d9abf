// Blocks whose pages live in an unnamed file (coreMallocInFolder and the calls
// on such blocks in CoreServices.h). Internal to the core file
// ("ippcore-7.0.dll").
#pragma once

namespace FileBlocks {

// Releases a block from coreMallocInFolder: its file and disk space go at once.
void release(void* block);

}  // namespace FileBlocks
