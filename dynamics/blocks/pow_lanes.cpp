#include "dynamics/blocks/pow_lanes.h"

#include <cmath>

void pow_batch(const double* x, const double* y, double* r, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) r[i] = std::pow(x[i], y[i]);
}
