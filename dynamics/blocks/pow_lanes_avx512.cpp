// The power function in eight lanes: this file alone is built for AVX-512
// (dynamics/CMakeLists.txt), and runs only where the processor has it.
#if defined(__x86_64__)
#include "dynamics/blocks/pow_steps.h"

void pow_eight(const double* x, const double* y, double* r, std::size_t n) { pow_lanes<f64x8>(x, y, r, n); }
#endif
