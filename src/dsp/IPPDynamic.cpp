/*
 * Defines the library state and the entry-point pointers that the header declares, and fills or
 * empties them under one mutex. Load_IIPP opens the library and binds every pointer by its export
 * name through bindAll. Free_IIPP closes the library and sets every pointer back to null through
 * the same routine. The handle, the loaded flag and the pointers therefore change together, and
 * only while LibIntelIPP_CS is held.
 */
#include "dsp/IPPDynamic.h"

#include "dsp/FileFunctions.h"

#include <dlfcn.h>

#include <string>

namespace IPPDynamic {

void* LibIntelIPP_handle = nullptr;
// True only while LibIntelIPP_handle is non-null. Free_IIPP tests it so that dlclose is never
// given a null handle.
bool LibIntelIPP_Loaded = false;
// Held by both Load_IIPP and Free_IIPP, so one thread never binds pointers while another clears
// them.
std::mutex LibIntelIPP_CS;

// Each pointer stays null until Load_IIPP binds it. A name the loaded library does not export also
// leaves its pointer null, because dlsym returns null when it finds no such symbol.
void (*IIPP_Free)(void*) = nullptr;
pDoubleArray (*IIPP_MallocDouble)(int) = nullptr;
pComplexNumberArray (*IIPP_MallocComplex)(int) = nullptr;
std::uint8_t* (*IIPP_MallocByte)(int) = nullptr;
pDoubleArray (*IIPP_MallocDoubleInFolder)(int, const char*) = nullptr;
int (*IIPP_WriteBack)(const void*, std::int64_t, std::int64_t, int) = nullptr;
int (*IIPP_FlushBlock)(const void*) = nullptr;
int (*IIPP_BlockFault)(const void*) = nullptr;
int (*IIPP_WriteAt)(void*, std::int64_t, const void*, std::int64_t) = nullptr;
int (*IIPP_ReadAt)(const void*, std::int64_t, void*, std::int64_t) = nullptr;
int (*IIPP_FileSpace)(const void*, std::int64_t, std::int64_t, int) = nullptr;
IppStatus (*IIPP_Add)(const double*, const double*, double*, int) = nullptr;
IppStatus (*IIPP_Copy)(const double*, double*, int) = nullptr;
IppStatus (*IIPP_SubConstant)(double, double*, int) = nullptr;
IppStatus (*IIPP_Sub)(const double*, const double*, double*, int) = nullptr;
IppStatus (*IIPP_Mean)(const double*, int, double*) = nullptr;
IppStatus (*IIPP_MulConstant)(double, double*, int) = nullptr;
IppStatus (*IIPP_Normalize)(const double*, double*, int, double, double) = nullptr;
IppStatus (*IIPP_Abs)(double*, int) = nullptr;
IppStatus (*IIPP_Magnitude)(const ComplexNumber*, double*, int) = nullptr;
IppStatus (*IIPP_PowerSpectr)(const ComplexNumber*, double*, int) = nullptr;
IppStatus (*IIPP_ConjPerm)(const double*, ComplexNumber*, int) = nullptr;
IppStatus (*IIPP_FFTInitAlloc)(pFFTSpec*, int, int, HintAlgorithm) = nullptr;
IppStatus (*IIPP_FFTInit)(pFFTSpec*, int, int, HintAlgorithm, std::uint8_t*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTGetSize)(int, int, HintAlgorithm, int*, int*, int*) = nullptr;
IppStatus (*IIPP_FFTFree)(pFFTSpec) = nullptr;
IppStatus (*IIPP_FFTFwd_RToPerm)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTFwd_RToPack)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTFwd_RToCCS)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTInv_PermToR)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTInv_PackToR)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_FFTInv_CCSToR)(const double*, double*, const FFTSpec*, std::uint8_t*) = nullptr;
IppStatus (*IIPP_PowerSpectrSumWindows)(const double*, int, int, double*) = nullptr;
IppStatus (*IIPP_AutoCorr)(const double*, int, double*, int) = nullptr;
IppStatus (*IIPP_CrossCorr)(const double*, int, const double*, int, double*, int, int) = nullptr;

namespace {

// Binds one pointer by export name. A null handle binds nothing: dlsym on a
// null handle would search the whole process.
template <typename Fn>
void bind(Fn& pointer, void* handle, const char* name) {
  pointer = handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Binds every pointer from one handle. With a null handle this sets all of them to null, so load
// failure and unload share one path.
void bindAll(void* h) {
  bind(IIPP_Free, h, "ippsFree");
  bind(IIPP_MallocDouble, h, "ippsMalloc_64f");
  bind(IIPP_MallocComplex, h, "ippsMalloc_64fc");
  bind(IIPP_MallocByte, h, "ippsMalloc_8u");
  bind(IIPP_Add, h, "ippsAdd_64f");
  bind(IIPP_Copy, h, "ippsCopy_64f");
  bind(IIPP_SubConstant, h, "ippsSubC_64f_I");
  bind(IIPP_Sub, h, "ippsSub_64f");
  bind(IIPP_Mean, h, "ippsMean_64f");
  bind(IIPP_MulConstant, h, "ippsMulC_64f_I");
  bind(IIPP_Normalize, h, "ippsNormalize_64f");
  bind(IIPP_Abs, h, "ippsAbs_64f_I");
  bind(IIPP_Magnitude, h, "ippsMagnitude_64fc");
  bind(IIPP_PowerSpectr, h, "ippsPowerSpectr_64fc");
  bind(IIPP_ConjPerm, h, "ippsConjPerm_64fc");
  bind(IIPP_FFTInitAlloc, h, "ippsFFTInitAlloc_R_64f");
  bind(IIPP_FFTInit, h, "ippsFFTInit_R_64f");
  bind(IIPP_FFTGetSize, h, "ippsFFTGetSize_R_64f");
  bind(IIPP_FFTFree, h, "ippsFFTFree_R_64f");
  bind(IIPP_FFTFwd_RToPerm, h, "ippsFFTFwd_RToPerm_64f");
  bind(IIPP_FFTFwd_RToPack, h, "ippsFFTFwd_RToPack_64f");
  bind(IIPP_FFTFwd_RToCCS, h, "ippsFFTFwd_RToCCS_64f");
  bind(IIPP_FFTInv_PermToR, h, "ippsFFTInv_PermToR_64f");
  bind(IIPP_FFTInv_PackToR, h, "ippsFFTInv_PackToR_64f");
  bind(IIPP_FFTInv_CCSToR, h, "ippsFFTInv_CCSToR_64f");
  bind(IIPP_PowerSpectrSumWindows, h, "ippsPowerSpectrSumWindows_64f");
  bind(IIPP_AutoCorr, h, "ippsAutoCorr_64f");
  bind(IIPP_CrossCorr, h, "ippsCrossCorr_64f");
  bind(IIPP_MallocDoubleInFolder, h, "ippsMallocInFolder_64f");
  bind(IIPP_WriteBack, h, "ippsWriteBack");
  bind(IIPP_FlushBlock, h, "ippsFlushBlock");
  bind(IIPP_BlockFault, h, "ippsBlockFault");
  bind(IIPP_WriteAt, h, "ippsWriteAt");
  bind(IIPP_ReadAt, h, "ippsReadAt");
  bind(IIPP_FileSpace, h, "ippsFileSpace");
}

}  // namespace

void Load_IIPP() {
  std::lock_guard<std::mutex> lock(LibIntelIPP_CS);
  // A second call after a successful load does nothing. After a failed load the flag stays false,
  // so the next call tries to open the library again.
  if (LibIntelIPP_Loaded) return;
  // Only the executable's own folder is searched, never the system's paths.
  const std::string folder = FileFunctions::ExecutableFolder();
  // An empty folder skips dlopen and leaves the handle null. RTLD_NOW resolves all of the
  // library's symbols at once, so an unresolvable one fails here rather than on some later call.
  // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded after it.
  LibIntelIPP_handle = folder.empty() ? nullptr : dlopen((folder + "ipps-7.0.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  LibIntelIPP_Loaded = LibIntelIPP_handle != nullptr;
  // Called on failure too, so pointers left over from an earlier load are cleared to null.
  bindAll(LibIntelIPP_handle);
}

void Free_IIPP() {
  std::lock_guard<std::mutex> lock(LibIntelIPP_CS);
  // Every block from the library's allocator must be released before this call. Afterwards
  // IIPP_Free is null, and an IppBuffer that lets go of a block would call through it.
  if (LibIntelIPP_Loaded) dlclose(LibIntelIPP_handle);
  LibIntelIPP_Loaded = false;
  // Pointers into an unloaded library would dangle: a late call now fails
  // loudly on null instead of jumping into unmapped code.
  LibIntelIPP_handle = nullptr;
  bindAll(nullptr);
}

}  // namespace IPPDynamic
