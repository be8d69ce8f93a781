// The steps of the power function on lanes, over V = f64x4 or f64x8:
// included only by the files built for AVX2+FMA (pow_lanes_avx2.cpp) and for
// AVX-512 (pow_lanes_avx512.cpp), whose whole code takes those instruction
// sets. Everything here is internal to each includer, so that no copy of a
// function built for them can stand in for another's copy elsewhere.
//
// Every operation rounds on its own, as written, except where fused() says
// one rounding: the bits depend on it, so the includers are built with
// contraction off whatever the rest of the build does.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dynamics/blocks/pow_tables.h"

namespace {

#define POW_STEP [[gnu::always_inline]] inline

using f64x4 = double __attribute__((vector_size(32)));
using u64x4 = uint64_t __attribute__((vector_size(32)));
using i64x4 = int64_t __attribute__((vector_size(32)));

// One rounding of a·b + c in every lane.
POW_STEP f64x4 fused(f64x4 a, f64x4 b, f64x4 c) { return _mm256_fmadd_pd(a, b, c); }

// The lanes, as bits, where a < b and where a > b, compared signed.
POW_STEP unsigned lanes_below(i64x4 a, i64x4 b) {
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(reinterpret_cast<__m256i>(b), reinterpret_cast<__m256i>(a)))));
}
POW_STEP unsigned lanes_above(i64x4 a, i64x4 b) { return lanes_below(b, a); }

// The integer vectors of V's width.
template <class V>
struct lane_ints;
template <>
struct lane_ints<f64x4> {
  using u = u64x4;
  using i = i64x4;
};

#if defined(__AVX512F__)
using f64x8 = double __attribute__((vector_size(64)));
using u64x8 = uint64_t __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));

POW_STEP f64x8 fused(f64x8 a, f64x8 b, f64x8 c) { return _mm512_fmadd_pd(a, b, c); }
// (A comparison of vector values would give the same lanes, but GCC builds
// the eight lanes' one lane by lane.)
POW_STEP unsigned lanes_below(i64x8 a, i64x8 b) {
  return _mm512_cmplt_epi64_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
}
POW_STEP unsigned lanes_above(i64x8 a, i64x8 b) {
  return _mm512_cmpgt_epi64_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
}

template <>
struct lane_ints<f64x8> {
  using u = u64x8;
  using i = i64x8;
};
#endif

template <class V>
inline constexpr std::size_t lanes_in = sizeof(V) / sizeof(double);

// The bit patterns of V's lanes, unsigned (their arithmetic wraps around)
// and signed (for comparisons).
template <class V>
using bits_of = typename lane_ints<V>::u;
template <class V>
using ints_of = typename lane_ints<V>::i;

template <class V>
POW_STEP V as_doubles(bits_of<V> bits) {
  return reinterpret_cast<V>(bits);
}
template <class V>
POW_STEP bits_of<V> as_bits(V v) {
  return reinterpret_cast<bits_of<V>>(v);
}

// Every lane of a vector T set to v.
template <class T, class E>
POW_STEP T filled(E v) {
  T b{};
  for (std::size_t k = 0; k < lanes_in<T>; ++k) b[k] = v;
  return b;
}
template <class V>
POW_STEP V constant(uint64_t bits) {
  return filled<V>(std::bit_cast<double>(bits));
}

// table[i[k]] in lane k; every index is below 128. Lane by lane: on Zen 4
// the gather instructions take longer than the loads.
template <class U>
POW_STEP U gathered(const uint64_t* table, U i) {
  U v{};
  for (std::size_t k = 0; k < lanes_in<U>; ++k) v[k] = table[i[k]];
  return v;
}

// Lanes [0, m) from p, 0 < m <= the lanes of V, and 1 in the rest; and
// lanes [0, m) of v into p. Nothing past p[m - 1] is read or written.
template <class V>
POW_STEP V load_first(const double* p, unsigned m) {
  if constexpr (lanes_in<V> == 4) {
    if (m == 4) return reinterpret_cast<V>(_mm256_loadu_pd(p));
    const __m256i in = _mm256_cmpgt_epi64(_mm256_set1_epi64x(m), _mm256_setr_epi64x(0, 1, 2, 3));
    return reinterpret_cast<V>(
        _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_maskload_pd(p, in), _mm256_castsi256_pd(in)));
  }
#if defined(__AVX512F__)
  else {
    return reinterpret_cast<V>(_mm512_mask_loadu_pd(_mm512_set1_pd(1.0), static_cast<__mmask8>((1u << m) - 1), p));
  }
#endif
}
template <class V>
POW_STEP void store_first(double* p, V v, unsigned m) {
  if constexpr (lanes_in<V> == 4) {
    if (m == 4) return _mm256_storeu_pd(p, reinterpret_cast<__m256d>(v));
    const __m256i in = _mm256_cmpgt_epi64(_mm256_set1_epi64x(m), _mm256_setr_epi64x(0, 1, 2, 3));
    _mm256_maskstore_pd(p, in, reinterpret_cast<__m256d>(v));
  }
#if defined(__AVX512F__)
  else {
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << m) - 1), reinterpret_cast<__m512d>(v));
  }
#endif
}

// Lanes x[0..m) and y[0..m) into r[0..m), 0 < m <= the lanes of V; the
// lanes past m compute 1^1 and are not stored. The loads come before any
// store, and lanes off the common path take std::pow of the loaded operands,
// so r may be x or y.
template <class V>
POW_STEP void pow_block(const double* xp, const double* yp, double* rp, unsigned m) {
  namespace t = pow_tables;
  using U = bits_of<V>;
  using I = ints_of<V>;
  const V x = load_first<V>(xp, m), y = load_first<V>(yp, m);
  const U ix = as_bits(x), iy = as_bits(y);

  // Off the common path: x not positive, normal and finite; |y| outside
  // [2^-65, 2^63).
  const I top_x = I(ix >> 52);
  const I top_y = I(iy >> 52) & 0x7ff;
  unsigned off = lanes_below(top_x, filled<I>(0x001)) | lanes_above(top_x, filled<I>(0x7fe)) |
                 lanes_below(top_y, filled<I>(0x3be)) | lanes_above(top_y, filled<I>(0x43d));

  // log x as hi + lo. k, the exponent of x over the row's range, is the top
  // 12 bits of tmp, signed; it becomes a double exactly through the bits of
  // 1.5·2^52 + k.
  const U tmp = ix - filled<U>(0x3fe6955500000000);
  const U row = (tmp >> 45) & 127;
  const I k = I(tmp) >> 52;
  const V z = as_doubles<V>(ix - (tmp & filled<U>(0xfff0000000000000)));
  const V kd = as_doubles<V>(U(k) + filled<U>(t::Shift)) - constant<V>(t::Shift);
  const V invc = as_doubles<V>(gathered(t::log_invc, row));
  const V logc = as_doubles<V>(gathered(t::log_logc, row));
  const V logctail = as_doubles<V>(gathered(t::log_logctail, row));

  const V r = fused(z, invc, filled<V>(-1.0));
  const V t1 = fused(kd, constant<V>(t::ln2hi), logc);
  const V t2 = t1 + r;
  const V lo1 = fused(kd, constant<V>(t::ln2lo), logctail);
  const V lo2 = (t1 - t2) + r;
  const V ar = constant<V>(t::A0) * r;
  const V ar2 = r * ar;
  const V ar3 = r * ar2;
  const V hi = t2 + ar2;
  const V lo3 = fused(ar, r, -ar2);
  const V lo4 = (t2 - hi) + ar2;
  const V q1 = fused(r, constant<V>(t::A2), constant<V>(t::A1));
  const V q3 = fused(r, constant<V>(t::A4), constant<V>(t::A3));
  const V q5 = fused(r, constant<V>(t::A6), constant<V>(t::A5));
  const V poly = fused(ar2, fused(ar2, q5, q3), q1);
  const V lo = fused(ar3, poly, ((lo1 + lo2) + lo3) + lo4);
  const V lhi = hi + lo;
  const V llo = (hi - lhi) + lo;

  // y·log x as ehi + elo.
  const V ehi = y * lhi;
  const V elo = fused(y, llo, fused(y, lhi, -ehi));

  // exp(ehi + elo). Below 2^-54 it is 1 + ehi; from 512 up, overflow,
  // underflow and subnormal results are std::pow's.
  const I abstop = I(as_bits(ehi) >> 52) & 0x7ff;
  const unsigned tiny = lanes_below(abstop, filled<I>(0x3c9));
  off |= lanes_above(abstop, filled<I>(0x407));
  V kn = fused(ehi, constant<V>(t::InvLn2N), constant<V>(t::Shift));
  const U ki = as_bits(kn);
  kn = kn - constant<V>(t::Shift);
  V er = fused(kn, constant<V>(t::NegLn2hiN), ehi);
  er = fused(kn, constant<V>(t::NegLn2loN), er);
  er = elo + er;
  const U j = ki & 127;
  const V tail = as_doubles<V>(gathered(t::exp_tail, j));
  const V scale = as_doubles<V>(gathered(t::exp_sbits, j) + (ki << 45));
  const V r2 = er * er;
  V e = fused(fused(er, constant<V>(t::C3), constant<V>(t::C2)), r2, tail + er);
  e = fused(fused(er, constant<V>(t::C5), constant<V>(t::C4)), r2 * r2, e);
  const V result = fused(e, scale, scale);

  // The few lanes that end another way, one by one.
  store_first(rp, result, m);
  for (unsigned lanes = (tiny | off) & ((1u << m) - 1); lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    rp[lane] = off >> lane & 1 ? std::pow(x[lane], y[lane]) : 1.0 + ehi[lane];
  }
}

// Whole blocks, then what is left: one pair by std::pow itself (a block
// takes longer, its chain being as long as a call's), up to four in a block
// of four, more in a block of V.
template <class V>
POW_STEP void pow_lanes(const double* x, const double* y, double* r, std::size_t n) {
  constexpr std::size_t W = lanes_in<V>;
  std::size_t i = 0;
  for (; i + W <= n; i += W) pow_block<V>(x + i, y + i, r + i, W);
  const auto rest = static_cast<unsigned>(n - i);
  if (rest == 0) return;
  if (rest == 1) {
    r[i] = std::pow(x[i], y[i]);
  } else if (W == 4 || rest <= 4) {
    pow_block<f64x4>(x + i, y + i, r + i, rest);
  } else {
    pow_block<V>(x + i, y + i, r + i, rest);
  }
}

#undef POW_STEP

}  // namespace
