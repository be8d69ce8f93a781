// Operand pairs for holding the power function on lanes to std::pow, at
// load and in the tests.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dynamics/blocks/pow_lanes.h"

namespace {

// A small random stream per pair (splitmix64).
struct stream {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
  bool coin() { return (next() & 1) != 0; }
  // Log-uniform in [lo, hi).
  double spread(double lo, double hi) { return std::exp(std::log(lo) + unit() * (std::log(hi) - std::log(lo))); }
  // up to `ulps` representable steps either way from v.
  double near(double v, int ulps) {
    const auto d = static_cast<std::int64_t>(next() % (2 * ulps + 1)) - ulps;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(d));
  }
  template <std::size_t N>
  double one_of(const std::array<double, N>& a) {
    return a[next() % N];
  }
};

// The gain slopes of a ratio R: 1/R - 1 above the knee, half of it in the
// knee; half the time R on a grid a user would type.
double slope(stream& s, double lo, double hi, double grid) {
  double ratio = lo + s.unit() * (hi - lo);
  if (s.coin()) ratio = std::max(lo, std::round(ratio / grid) * grid);
  const double m = 1.0 / ratio - 1.0;
  return s.coin() ? m : m * 0.5;
}
double comp_slope(stream& s) { return slope(s, 1.0, 1000.0, 1.0); }
double exp_slope(stream& s) { return slope(s, 0.01, 10.0, 0.01); }

const double dmin = DBL_MIN, dmax = DBL_MAX, den = DBL_TRUE_MIN, inf = INFINITY, nan = NAN;
const std::array<double, 16> special_x = {0.0, -0.0, den, 0x1.8p-1030, dmin, dmin * (1 - 0x1p-52), dmax, inf,
                                          -inf, nan, -nan, -1.0, -0.5, -3.0, 1.0, 0x1.fffffffffffffp-1};
const std::array<double, 24> special_y = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, -2.0, 0x1p-65, -0x1p-65,
                                          0x1.fffffffffffffp-66, 0x1p63, 0x1.fffffffffffffp62, -0x1p63,
                                          -0x1.fffffffffffffp62, 0x1p-1074, inf, -inf, nan, dmax, -dmax,
                                          0x1p-70, 1e300, 1e-300};

void draw(stream& s, std::uint64_t kind, double& x, double& y) {
  switch (kind) {
    case 0:  // the compressor's levels and slopes
      x = s.spread(1e-6, 16.0);
      y = comp_slope(s);
      return;
    case 1:  // the expander's
      x = s.spread(1e-40, 1.0);
      y = exp_slope(s);
      return;
    case 2:  // x exactly 1, and a few steps from it
      x = s.coin() ? 1.0 : s.near(1.0, 64);
      y = s.coin() ? (s.coin() ? comp_slope(s) : exp_slope(s)) : (s.unit() - 0.5) * 2000.0;
      return;
    case 3: {  // levels at the knee edges: dB in tenths, and the bits beside
      const double db = std::round(-1100.0 + s.unit() * 1240.0) / 10.0;
      x = s.near(std::pow(10.0, db * 0.05), 2);
      y = s.coin() ? comp_slope(s) : exp_slope(s);
      return;
    }
    case 4: {  // |y·log x| near 512, where the exp leaves the lanes
      x = std::bit_cast<double>((s.next() % 0x7fe + 1) << 52 | (s.next() >> 12));
      const double target = (s.coin() ? 1.0 : -1.0) * (400.0 + s.unit() * 400.0);
      y = target / std::log(x);
      if (!std::isfinite(y)) y = target;
      return;
    }
    case 5:  // any bits
      x = std::bit_cast<double>(s.next());
      y = std::bit_cast<double>(s.next());
      return;
    case 6:  // zeros, subnormals, negatives, non-finite values, the edges of y's range
      x = s.coin() ? s.one_of(special_x) : s.spread(1e-6, 16.0);
      if (s.next() % 4 == 0)  // a subnormal, of either sign
        x = std::bit_cast<double>((s.next() >> 12) | (s.next() & 0x8000000000000000));
      y = s.coin() ? s.one_of(special_y) : comp_slope(s);
      return;
    default:  // any positive normal x, |y| from 2^-80 to 2^80
      x = std::bit_cast<double>((s.next() % 0x7fe + 1) << 52 | (s.next() >> 12));
      y = (s.coin() ? 1.0 : -1.0) * s.spread(0x1p-80, 0x1p80);
      return;
  }
}

}  // namespace

void pow_check_pairs(std::uint64_t seed, std::uint64_t first, double* x, double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    stream s{seed ^ ((first + i) * 0xd1342543de82ef95)};
    s.next();
    draw(s, (first + i) % 8, x[i], y[i]);
  }
}

std::size_t pow_differences(pow_form form, std::uint64_t seed, std::uint64_t first, std::size_t n) {
  constexpr std::size_t kPiece = 256;
  double x[kPiece], y[kPiece], r[kPiece];
  std::size_t differences = 0;
  for (std::size_t done = 0; done < n; done += kPiece) {
    const std::size_t m = std::min(kPiece, n - done);
    pow_check_pairs(seed, first + done, x, y, m);
    pow_batch_as(form, x, y, r, m);
    for (std::size_t i = 0; i < m; ++i) {
      const double want = std::pow(x[i], y[i]);
      differences += std::memcmp(&r[i], &want, sizeof want) != 0;
    }
  }
  return differences;
}
