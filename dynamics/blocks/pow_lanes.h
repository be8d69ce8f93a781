// Powers of many independent operand pairs at once, with the bits of the
// process's own std::pow.
#pragma once

#include <cstddef>

// r[i] = std::pow(x[i], y[i]) for i < n, bit for bit. r may alias x or y.
void pow_batch(const double* x, const double* y, double* r, std::size_t n);
