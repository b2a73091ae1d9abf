// The entry-point file ("ipps-7.0.dll"): exports the functions by name and
// dispatches each to its implementation. The code file holds the only
// processor variant (it needs SSE2, which every x86-64 processor has), so the
// dispatch is a direct call. The allocator lives in the core file.
#include "dsplib/CoreServices.h"
#include "dsplib/SignalKernels.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

template <typename T>
T* allocate(int len) {
  if (len <= 0) return nullptr;
  return static_cast<T*>(coreMalloc(static_cast<std::size_t>(len) * sizeof(T)));
}

}  // namespace

DSPLIB_EXPORT void ippsFree(void* ptr) { coreFree(ptr); }
DSPLIB_EXPORT double* ippsMalloc_64f(int len) { return allocate<double>(len); }
DSPLIB_EXPORT Complex64* ippsMalloc_64fc(int len) { return allocate<Complex64>(len); }
DSPLIB_EXPORT std::uint8_t* ippsMalloc_8u(int len) { return allocate<std::uint8_t>(len); }

// A block of doubles whose pages live in an unnamed file in `folder` (see
// coreMallocInFolder): null with errno set when it cannot be had.
DSPLIB_EXPORT double* ippsMallocInFolder_64f(int len, const char* folder) {
  if (len <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  return static_cast<double*>(coreMallocInFolder(static_cast<std::size_t>(len) * sizeof(double), folder));
}

DSPLIB_EXPORT int ippsWriteBack(const void* ptr, std::int64_t fromByte, std::int64_t bytes, int wait) {
  return coreWriteBack(ptr, fromByte, bytes, wait != 0);
}

DSPLIB_EXPORT int ippsFlushBlock(const void* ptr) { return coreFlushBlock(ptr); }
DSPLIB_EXPORT int ippsBlockFault(const void* ptr) { return coreBlockFault(ptr); }
DSPLIB_EXPORT int ippsWriteAt(void* ptr, std::int64_t fromByte, const void* bytes, std::int64_t count) {
  return coreWriteAt(ptr, fromByte, bytes, count);
}
DSPLIB_EXPORT int ippsReadAt(const void* ptr, std::int64_t fromByte, void* bytes, std::int64_t count) {
  return coreReadAt(ptr, fromByte, bytes, count);
}
DSPLIB_EXPORT int ippsFileSpace(const void* ptr, std::int64_t fromByte, std::int64_t bytes, int reserve) {
  return coreFileSpace(ptr, fromByte, bytes, reserve != 0);
}

DSPLIB_EXPORT int ippsNormalize_64f(const double* src, double* dst, int len, double vSub, double vDiv) {
  return kernNormalize_64f(src, dst, len, vSub, vDiv);
}

DSPLIB_EXPORT int ippsPowerSpectr_64fc(const Complex64* src, double* dst, int len) {
  return kernPowerSpectr_64fc(src, dst, len);
}

DSPLIB_EXPORT int ippsConjPerm_64fc(const double* src, Complex64* dst, int len) {
  return kernConjPerm_64fc(src, dst, len);
}

DSPLIB_EXPORT int ippsFFTGetSize_R_64f(int order, int flag, int hint, int* specSize, int* specBufferSize,
                                       int* bufferSize) {
  return kernFFTGetSize_R_64f(order, flag, hint, specSize, specBufferSize, bufferSize);
}

DSPLIB_EXPORT int ippsFFTInit_R_64f(FftSpecR64** spec, int order, int flag, int hint, std::uint8_t* specMem,
                                    std::uint8_t* initBuffer) {
  return kernFFTInit_R_64f(spec, order, flag, hint, specMem, initBuffer);
}

DSPLIB_EXPORT int ippsFFTFree_R_64f(FftSpecR64* spec) { return kernFFTFree_R_64f(spec); }

DSPLIB_EXPORT int ippsFFTFwd_RToPerm_64f(const double* src, double* dst, const FftSpecR64* spec,
                                         std::uint8_t* buffer) {
  return kernFFTFwd_RToPerm_64f(src, dst, spec, buffer);
}

// Sums the power spectra of `windows` back-to-back windows of `windowLen`
// points: sum[j] += |X[j]|^2 / windowLen^3 for j = 0 … windowLen/2 - 1.
DSPLIB_EXPORT int ippsPowerSpectrSumWindows_64f(const double* src, int windowLen, int windows, double* sum) {
  return kernPowerSpectrSumWindows_64f(src, windowLen, windows, sum);
}
