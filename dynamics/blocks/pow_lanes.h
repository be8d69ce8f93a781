// Powers of many independent operand pairs at once, with the bits of the
// process's own std::pow.
//
// On x86-64 with glibc 2.28 or later, pow on a processor with FMA and AVX2 is
// one fixed sequence of IEEE operations over two small tables; the same
// steps, fused in the same places, run here in four (AVX2) or eight
// (AVX-512, except on a processor that runs them in two halves) lanes and
// give the same bits. Lanes off its common path (x not a
// positive normal number, |y| outside [2^-65, 2^63), |y·log x| at 512 or
// more) take std::pow itself. Which form runs is settled once, as the module
// loads: the lanes only where a check against std::pow on a few thousand
// pairs finds no difference, scalar std::pow everywhere else and under
// TAVIK_POW=scalar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dynamics/blocks/lanes.h"

// r[i] = std::pow(x[i], y[i]) for i < n, bit for bit. r may alias x or y
// (the same array; no other overlap). Safe from any thread: it keeps no state
// and never allocates or waits. No alignment needed; it reads and writes no
// element past n. On lanes, a call of 8 pairs or more costs about a third of
// std::pow's per pair; a call of one pair costs somewhat more than std::pow.
void pow_batch(const double* x, const double* y, double* r, std::size_t n);

// The forms pow_batch can take.
enum class pow_form { scalar, four, eight };

// The form pow_batch took as the module loaded.
pow_form pow_form_in_use();
inline bool pow_lanes_active() { return pow_form_in_use() != pow_form::scalar; }

// Whether this processor runs a form (scalar always does).
bool pow_form_runs(pow_form form);

// pow_batch in a given form, whatever the check at load found (for tests and
// benchmarks); a form the processor lacks runs as scalar.
void pow_batch_as(pow_form form, const double* x, const double* y, double* r, std::size_t n);

// n operand pairs drawn from the domains the stages take powers in and from
// the edges of the lanes' path: the compressor's levels and slopes, the
// expander's, x exactly 1 and near it, levels at knee edges, |y·log x| near
// 512, subnormal, zero, negative and non-finite operands, random bit
// patterns. Pair i depends only on seed and i, so that a long run can be cut
// into pieces.
void pow_check_pairs(std::uint64_t seed, std::uint64_t first, double* x, double* y, std::size_t n);

// Pairs first..first+n-1 of seed on which a form differs in any bit from
// std::pow.
std::size_t pow_differences(pow_form form, std::uint64_t seed, std::uint64_t first, std::size_t n);

// Whether the process's pow can be the one the lanes follow: glibc 2.28 or
// later, built in and running, on x86-64.
bool pow_platform_known();

// The form to take: none but scalar under TAVIK_POW=scalar (`setting`) or
// on a platform whose pow is not known; else the widest the processor runs
// and the lane build allows (`widest`: two keeps scalar, as on a processor
// without AVX2, whose pow glibc takes from its plain copy; avx2 the four
// lanes; avx512 the eight where `eight_pays` says they cost less than the
// four on this processor, else the four), if `agrees` finds it gives
// std::pow's bits, else scalar.
// Another value of TAVIK_POW is said on stderr and holds nothing.
pow_form pow_form_pick(const char* setting, lane_build widest, bool platform_known, bool (*agrees)(pow_form),
                       bool (*eight_pays)());
