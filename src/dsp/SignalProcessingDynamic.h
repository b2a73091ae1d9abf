// Frequency axes and normalised power spectra, computed by the
// signal-processing library (which must be loaded). Every buffer handed back
// comes from IIPP_MallocDouble and is the caller's, to release with IIPP_Free
// (an IppBuffer does).
#pragma once

#include "common/SharedTypes.h"
#include "dsp/IPPDynamic.h"

namespace SignalProcessingDynamic {

// Freq receives FreqNumPoints frequencies 0, y, 2y, … (by repeated addition),
// y = 1 / (Time[1] - Time[0]) / FreqNumPoints: the bin spacing of a transform
// of FreqNumPoints points over that time line (seconds -> Hz). Only Time[0]
// and Time[1] are read.
void Time2Freq(pDoubleArray Time, pDoubleArray& Freq, int FreqNumPoints);

// Spectr receives L = 2^floor(log2 SpectrNumPoints) values |X[k]|^2 / L^3 of
// the unscaled transform of Data[0 … L-1]; the rest of Data is ignored. For a
// SpectrNumPoints below 1 Spectr becomes null.
void PowerSpectr(pDoubleArray Data, pDoubleArray& Spectr, int SpectrNumPoints);

// PowerSpectr; the one buffer it yields is the caller's.
void PowerSpectrAlloc(pDoubleArray Data, pDoubleArray& Spectr, int SpectrNumPoints);

// Sums the power spectra of many windows of W frames (W a power of two, at
// least 2): each window adds the values PowerSpectr gives for it,
// |X[j]|^2 / W^3, to Sum[j] for j = 0 … W/2 - 1. The library does the work in
// one call and must stay loaded while the object is used. Keeps no state, so
// several threads may use one at once.
class TPowerSpectrumSum {
 public:
  explicit TPowerSpectrumSum(int W) : W_(W) {}

  // The windows lie back to back from Data: Data[0 … Windows × W - 1].
  // Throws std::bad_alloc when the library has no memory for its transform.
  void Add(const double* Data, int Windows, double* Sum);

 private:
  int W_;
};

}  // namespace SignalProcessingDynamic
