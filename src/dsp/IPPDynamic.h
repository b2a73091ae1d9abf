// Run-time binding to the signal-processing library ("ipps-7.0.dll" in the
// executable's folder). Every sample buffer of the program comes from its
// allocator. Loading is counted: see LoadExternal.
#pragma once

#include "common/SharedTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace IPPDynamic {

using IppStatus = int;

struct ComplexNumber {
  double re;
  double im;
};
using pComplexNumberArray = ComplexNumber*;
struct FFTSpec;  // opaque; lives in memory the caller provides
using pFFTSpec = FFTSpec*;

enum HintAlgorithm : int { AlgHintNone = 0, AlgHintFast = 1, AlgHintAccurate = 2 };

constexpr int IPP_FFT_DIV_FWD_BY_N = 1;
constexpr int IPP_FFT_DIV_INV_BY_N = 2;
constexpr int IPP_FFT_DIV_BY_SQRTN = 4;
constexpr int IPP_FFT_NODIV_BY_ANY = 8;

// Library state.
extern void* LibIntelIPP_handle;
extern bool LibIntelIPP_Loaded;
extern std::mutex LibIntelIPP_CS;

// The entry points, bound by export name. Null while the library is not loaded.
extern void (*IIPP_Free)(void* ptr);                                    // ippsFree
extern pDoubleArray (*IIPP_MallocDouble)(int len);                      // ippsMalloc_64f
extern pComplexNumberArray (*IIPP_MallocComplex)(int len);              // ippsMalloc_64fc
extern std::uint8_t* (*IIPP_MallocByte)(int len);                       // ippsMalloc_8u
// A block of `len` doubles whose pages live in an unnamed file created in
// `folder` and mapped into memory, its disk space (rounded up to a page)
// reserved in full (and exempted from copy-on-write) before it is returned;
// released with IIPP_Free, which closes the file and frees that space at once.
// Null with errno saying why (ENOSPC: the folder's disk is too full;
// EOPNOTSUPP: its file system has no unnamed files; EMEDIUMTYPE: it copies on
// write and cannot stop for this file; EMFILE: too many such blocks at once;
// EROFS, EACCES, EPERM, ENOENT, EINVAL …), leaving nothing behind. The folder
// is taken as given: on a memory-backed file system the pages stay in memory.
// The first such block installs the process's SIGBUS handler (see
// IIPP_BlockFault), which passes any other SIGBUS on, and keeps the library's
// allocator file ("ippcore-7.0.dll") loaded for good.
extern pDoubleArray (*IIPP_MallocDoubleInFolder)(int len, const char* folder);  // ippsMallocInFolder_64f
// For a block from IIPP_MallocDoubleInFolder: starts writing the byte range
// [fromByte, fromByte + bytes) of the block to its file; with `wait` nonzero,
// also waits for that and lets the range's pages leave memory (the next touch
// reads them back). Lets a load write gigabytes through a memory group smaller
// than them. Returns 0 or the errno of a failed write, after which the block
// is damaged (IIPP_BlockFault): a damaged block answers with its first failure
// and keeps all its pages from then on. Does nothing for any other block; safe
// on disjoint ranges from several threads.
extern int (*IIPP_WriteBack)(const void* block, std::int64_t fromByte, std::int64_t bytes, int wait);  // ippsWriteBack
// Waits until all of a file-backed block is on disk; 0, or the block's fault
// (a failure now, also one of the kernel's own write-back since the last call,
// damages it). 0 for any other block.
extern int (*IIPP_FlushBlock)(const void* block);  // ippsFlushBlock
// 0 while a file-backed block holds what was written to it; else the errno of
// its first failure, for good. A page the disk could not read or write
// (which would end the process with SIGBUS) reads as zeros and damages its
// block instead; so does a file system turned read-only (EROFS) or a failed
// write-back the kernel reports, both asked at each call, cheaply. 0 for any
// other block.
extern int (*IIPP_BlockFault)(const void* block);  // ippsBlockFault
// Writes `count` bytes into a block from the allocator at `fromByte`, or reads
// them: a block from IIPP_MallocDoubleInFolder through its file in large
// sequential writes and reads (the mapping sees them), any other in memory.
// 0 or the errno of a failure, which damages a file-backed block. The range
// must lie within the block.
extern int (*IIPP_WriteAt)(void* block, std::int64_t fromByte, const void* bytes, std::int64_t count);  // ippsWriteAt
extern int (*IIPP_ReadAt)(const void* block, std::int64_t fromByte, void* bytes, std::int64_t count);   // ippsReadAt
// For a block from IIPP_MallocDoubleInFolder: `reserve` 0 gives the disk room
// of the whole pages of the byte range back (they read as zeros), nonzero takes
// the range's room again (ENOSPC). 0 or the errno of a failure, which does not
// damage the block; 0 for any other block.
extern int (*IIPP_FileSpace)(const void* block, std::int64_t fromByte, std::int64_t bytes, int reserve);  // ippsFileSpace
extern IppStatus (*IIPP_Add)(const double* src1, const double* src2, double* dst, int len);  // ippsAdd_64f
extern IppStatus (*IIPP_Copy)(const double* src, double* dst, int len);                      // ippsCopy_64f
extern IppStatus (*IIPP_SubConstant)(double val, double* srcDst, int len);                   // ippsSubC_64f_I
extern IppStatus (*IIPP_Sub)(const double* src1, const double* src2, double* dst, int len);  // ippsSub_64f: dst = src2 - src1
extern IppStatus (*IIPP_Mean)(const double* src, int len, double* mean);                     // ippsMean_64f
extern IppStatus (*IIPP_MulConstant)(double val, double* srcDst, int len);                   // ippsMulC_64f_I
extern IppStatus (*IIPP_Normalize)(const double* src, double* dst, int len, double vSub, double vDiv);  // ippsNormalize_64f
extern IppStatus (*IIPP_Abs)(double* srcDst, int len);                                                 // ippsAbs_64f_I
extern IppStatus (*IIPP_Magnitude)(const ComplexNumber* src, double* dst, int len);                    // ippsMagnitude_64fc
extern IppStatus (*IIPP_PowerSpectr)(const ComplexNumber* src, double* dst, int len);                  // ippsPowerSpectr_64fc
extern IppStatus (*IIPP_ConjPerm)(const double* src, ComplexNumber* dst, int len);                     // ippsConjPerm_64fc
extern IppStatus (*IIPP_FFTInitAlloc)(pFFTSpec* spec, int order, int flag, HintAlgorithm hint);        // ippsFFTInitAlloc_R_64f
extern IppStatus (*IIPP_FFTInit)(pFFTSpec* spec, int order, int flag, HintAlgorithm hint,
                                 std::uint8_t* specMem, std::uint8_t* initBuffer);                    // ippsFFTInit_R_64f
extern IppStatus (*IIPP_FFTGetSize)(int order, int flag, HintAlgorithm hint, int* specSize,
                                    int* specBufferSize, int* bufferSize);                            // ippsFFTGetSize_R_64f
extern IppStatus (*IIPP_FFTFree)(pFFTSpec spec);                                                       // ippsFFTFree_R_64f
extern IppStatus (*IIPP_FFTFwd_RToPerm)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);   // ippsFFTFwd_RToPerm_64f
extern IppStatus (*IIPP_FFTFwd_RToPack)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);   // ippsFFTFwd_RToPack_64f
extern IppStatus (*IIPP_FFTFwd_RToCCS)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);    // ippsFFTFwd_RToCCS_64f
extern IppStatus (*IIPP_FFTInv_PermToR)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);   // ippsFFTInv_PermToR_64f
extern IppStatus (*IIPP_FFTInv_PackToR)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);   // ippsFFTInv_PackToR_64f
extern IppStatus (*IIPP_FFTInv_CCSToR)(const double* src, double* dst, const FFTSpec* spec, std::uint8_t* buffer);    // ippsFFTInv_CCSToR_64f
// Adds the power spectra of `windows` back-to-back real windows of
// `windowLen` points (a power of two, at least 2) from src, |X[j]|^2 /
// windowLen^3, to sum[j] for j = 0 … windowLen/2 - 1 (the unscaled transform,
// as IIPP_FFTFwd_RToPerm gives it, without the Nyquist bin). Safe from several
// threads at once; non-zero when the arguments are wrong or memory runs out,
// and then sum is as it was.
extern IppStatus (*IIPP_PowerSpectrSumWindows)(const double* src, int windowLen, int windows, double* sum);  // ippsPowerSpectrSumWindows_64f
extern IppStatus (*IIPP_AutoCorr)(const double* src, int srcLen, double* dst, int dstLen);                            // ippsAutoCorr_64f
extern IppStatus (*IIPP_CrossCorr)(const double* src1, int len1, const double* src2, int len2, double* dst,
                                   int dstLen, int lowLag);                                                          // ippsCrossCorr_64f

// Gives a block back to the library's allocator.
struct IppFree {
  void operator()(void* block) const { IIPP_Free(block); }
};

// The one owner of a block from the library's allocator (IIPP_MallocDouble,
// IIPP_MallocComplex, IIPP_MallocByte): move-only, released through IIPP_Free,
// so the library must still be loaded when the holder lets go. Ownership
// leaves it only through release(), where a procedure hands a buffer to its
// caller as a raw pDoubleArray.
template <class T>
using IppBuffer = std::unique_ptr<T[], IppFree>;

// Loads the library if it is not loaded and binds the pointers (all null on failure).
void Load_IIPP();
// Unloads the library. Callers go through LoadExternal, which counts uses.
void Free_IIPP();

}  // namespace IPPDynamic
