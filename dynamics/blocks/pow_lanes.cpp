// The power function on lanes. Every operation below rounds on its own, as
// written, except where fused() says one rounding: the bits depend on it, so
// this file is built with contraction off whatever the rest of the build
// does (dynamics/CMakeLists.txt).
#include "dynamics/blocks/pow_lanes.h"

#include <cmath>
#include <cstdio>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "dynamics/blocks/pow_tables.h"

namespace {

void pow_scalar(const double* x, const double* y, double* r, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) r[i] = std::pow(x[i], y[i]);
}

#if defined(__x86_64__)

using f64x8 = double __attribute__((vector_size(64)));
using u64x4 = uint64_t __attribute__((vector_size(32)));
using i64x4 = int64_t __attribute__((vector_size(32)));
using u64x8 = uint64_t __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));

template <class V>
struct lane_ints;
template <>
struct lane_ints<f64x4> {
  using u = u64x4;
  using i = i64x4;
};
template <>
struct lane_ints<f64x8> {
  using u = u64x8;
  using i = i64x8;
};

// The bit patterns of V's lanes, unsigned (their arithmetic wraps around)
// and signed (for comparisons, and masks).
template <class V>
using bits_of = typename lane_ints<V>::u;
template <class V>
using ints_of = typename lane_ints<V>::i;

template <class V>
TAVIK_STEP V as_doubles(bits_of<V> bits) {
  return reinterpret_cast<V>(bits);
}
template <class V>
TAVIK_STEP bits_of<V> as_bits(V v) {
  return reinterpret_cast<bits_of<V>>(v);
}
template <class V>
TAVIK_STEP V constant(uint64_t bits) {
  return splat<V>(std::bit_cast<double>(bits));
}
template <class V>
TAVIK_STEP bits_of<V> bits_splat(uint64_t v) {
  bits_of<V> b{};
  for (int k = 0; k < lanes_of<V>; ++k) b[k] = v;
  return b;
}

// The steps that need an instruction set take its target and are inline, not
// always_inline: the code over V below has no target of its own, and they
// become part of it once it is inlined into the build that has theirs.

// One rounding of a·b + c in every lane.
[[gnu::target("avx2,fma")]] inline f64x4 fused(f64x4 a, f64x4 b, f64x4 c) { return _mm256_fmadd_pd(a, b, c); }
[[gnu::target("avx512f")]] inline f64x8 fused(f64x8 a, f64x8 b, f64x8 c) { return _mm512_fmadd_pd(a, b, c); }

// table[i[k]] in lane k; every index is below 128.
[[gnu::target("avx2")]] inline u64x4 gathered(const uint64_t* table, u64x4 i) {
  return reinterpret_cast<u64x4>(
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(table), reinterpret_cast<__m256i>(i), 8));
}
[[gnu::target("avx512f")]] inline u64x8 gathered(const uint64_t* table, u64x8 i) {
  // The masked form, from zeros: GCC 12 takes the plain form's undefined
  // start for a value used uninitialised.
  return reinterpret_cast<u64x8>(
      _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, reinterpret_cast<__m512i>(i), table, 8));
}

// The lanes a mask (all ones or zero per lane) has set, as bits.
[[gnu::target("avx2")]] inline unsigned lanes_set(i64x4 m) {
  return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
}
[[gnu::target("avx512f")]] inline unsigned lanes_set(i64x8 m) {
  return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m));
}

// Lanes x[0..W) and y[0..W) into r[0..W), W the lanes of V. The loads come
// before any store, and lanes off the common path take std::pow of the
// loaded operands, so r may be x or y.
template <class V>
TAVIK_STEP void pow_block(const double* xp, const double* yp, double* rp) {
  namespace t = pow_tables;
  using U = bits_of<V>;
  using I = ints_of<V>;
  V x, y;
  std::memcpy(&x, xp, sizeof x);
  std::memcpy(&y, yp, sizeof y);
  const U ix = as_bits(x), iy = as_bits(y);

  // Off the common path: x not positive, normal and finite; |y| outside
  // [2^-65, 2^63).
  const I top_x = I(ix >> 52);
  const I top_y = I(iy >> 52) & 0x7ff;
  I off = (top_x < 0x001) | (top_x > 0x7fe) | (top_y < 0x3be) | (top_y > 0x43d);

  // log x as hi + lo. k, the exponent of x over the row's range, is the top
  // 12 bits of tmp, signed; it becomes a double exactly through the bits of
  // 1.5·2^52 + k.
  const U tmp = ix - bits_splat<V>(0x3fe6955500000000);
  const U row = (tmp >> 45) & 127;
  const I k = I(tmp) >> 52;
  const V z = as_doubles<V>(ix - (tmp & bits_splat<V>(0xfff0000000000000)));
  const V kd = as_doubles<V>(U(k) + bits_splat<V>(t::Shift)) - constant<V>(t::Shift);
  const V invc = as_doubles<V>(gathered(t::log_invc, row));
  const V logc = as_doubles<V>(gathered(t::log_logc, row));
  const V logctail = as_doubles<V>(gathered(t::log_logctail, row));

  const V r = fused(z, invc, splat<V>(-1.0));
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
  const I tiny = abstop < 0x3c9;
  off |= abstop >= 0x408;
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
  V result = fused(e, scale, scale);
  result = tiny ? splat<V>(1.0) + ehi : result;

  std::memcpy(rp, &result, sizeof result);
  for (unsigned lanes = lanes_set(off); lanes != 0; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    rp[lane] = std::pow(x[lane], y[lane]);
  }
}

// Whole blocks straight from the arrays; the last few lanes through a block
// padded with 1^1, so that nothing past n is read or written.
template <class V>
TAVIK_STEP void pow_lanes(const double* x, const double* y, double* r, std::size_t n) {
  constexpr std::size_t W = lanes_of<V>;
  std::size_t i = 0;
  for (; i + W <= n; i += W) pow_block<V>(x + i, y + i, r + i);
  if (i == n) return;
  double px[W], py[W], pr[W];
  for (std::size_t k = 0; k < W; ++k) {
    px[k] = i + k < n ? x[i + k] : 1.0;
    py[k] = i + k < n ? y[i + k] : 1.0;
  }
  pow_block<V>(px, py, pr);
  std::memcpy(r + i, pr, (n - i) * sizeof(double));
}

[[gnu::target("avx2,fma")]] void pow_four(const double* x, const double* y, double* r, std::size_t n) {
  pow_lanes<f64x4>(x, y, r, n);
}
[[gnu::target("avx2,fma,avx512f")]] void pow_eight(const double* x, const double* y, double* r, std::size_t n) {
  pow_lanes<f64x8>(x, y, r, n);
}

#endif

using pow_fn = void (*)(const double*, const double*, double*, std::size_t);

pow_fn pow_fn_of(pow_form form) {
  if (!pow_form_runs(form)) return pow_scalar;
#if defined(__x86_64__)
  if (form == pow_form::four) return pow_four;
  if (form == pow_form::eight) return pow_eight;
#endif
  return pow_scalar;
}

}  // namespace

bool pow_form_runs(pow_form form) {
#if defined(__x86_64__)
  switch (form) {
    case pow_form::scalar: return true;
    case pow_form::four: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case pow_form::eight:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f");
  }
#endif
  return form == pow_form::scalar;
}

void pow_batch_as(pow_form form, const double* x, const double* y, double* r, std::size_t n) {
  pow_fn_of(form)(x, y, r, n);
}

bool pow_platform_known() {
#if defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  // Built against a glibc that has it; the one loaded must have it too.
  unsigned major = 0, minor = 0;
  return std::sscanf(gnu_get_libc_version(), "%u.%u", &major, &minor) == 2 &&
         (major > 2 || (major == 2 && minor >= 28));
#else
  return false;
#endif
}

pow_form pow_form_pick(const char* setting, lane_build widest, bool platform_known, bool (*agrees)(pow_form)) {
  if (setting != nullptr && *setting != '\0') {
    if (std::strcmp(setting, "scalar") == 0) return pow_form::scalar;
    std::fprintf(stderr, "TAVIK_POW=%s is not scalar: the power function takes its lanes where they hold\n", setting);
  }
  if (!platform_known) return pow_form::scalar;
  pow_form form = pow_form::scalar;
  if (widest >= lane_build::avx512 && pow_form_runs(pow_form::eight)) form = pow_form::eight;
  else if (widest >= lane_build::avx2 && pow_form_runs(pow_form::four)) form = pow_form::four;
  if (form == pow_form::scalar || !agrees(form)) return pow_form::scalar;
  return form;
}

namespace {

// The check at load: pairs of every kind pow_check_pairs draws, as many as
// take well under a millisecond.
constexpr std::uint64_t kLoadCheckSeed = 0x706f776c616e6573;
constexpr std::size_t kLoadCheckPairs = 4096;

bool agrees_at_load(pow_form form) { return pow_differences(form, kLoadCheckSeed, 0, kLoadCheckPairs) == 0; }

pow_form pow_form_at_load() {
  return pow_form_pick(std::getenv("TAVIK_POW"), lanes_widest, pow_platform_known(), agrees_at_load);
}

// Scalar until the pick below is made as the module loads, so that a call
// from an initialiser that runs before it still gives std::pow's bits; never
// written after. (The lane build it reads is defined ahead in lanes.h, so it
// is set first.)
constinit pow_form picked_form = pow_form::scalar;
constinit pow_fn picked_fn = pow_scalar;
[[maybe_unused]] const bool picked_at_load = [] {
  picked_form = pow_form_at_load();
  picked_fn = pow_fn_of(picked_form);
  return true;
}();

}  // namespace

pow_form pow_form_in_use() { return picked_form; }

void pow_batch(const double* x, const double* y, double* r, std::size_t n) { picked_fn(x, y, r, n); }
