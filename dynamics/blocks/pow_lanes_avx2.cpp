// The power function in four lanes: this file alone is built for AVX2 and
// FMA (dynamics/CMakeLists.txt), and runs only where the processor has them.
#if defined(__x86_64__)
#include "dynamics/blocks/pow_steps.h"

void pow_four(const double* x, const double* y, double* r, std::size_t n) { pow_lanes<f64x4>(x, y, r, n); }
#endif
