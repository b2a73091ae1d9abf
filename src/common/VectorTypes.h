// Vectors of N values of T in the compiler's own vector types, which it turns
// into the processor's vector instructions, with lane-wise operators.
#pragma once

template <class T, int N>
struct TVectorOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};
template <class T, int N>
using TVector = typename TVectorOf<T, N>::type;
