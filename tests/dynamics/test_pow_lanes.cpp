// The power function on lanes against std::pow, bit for bit: each form
// forced in turn, over the pairs the stages take powers of and the edges of
// the lanes' path, in short and aliased calls; and the pick of a form at load.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dynamics/blocks/pow_lanes.h"

namespace {

const pow_form kLaneForms[] = {pow_form::four, pow_form::eight};

const char* name_of(pow_form form) {
  switch (form) {
    case pow_form::scalar: return "scalar";
    case pow_form::four: return "four lanes";
    case pow_form::eight: return "eight lanes";
  }
  return "?";
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Pairs per form and mode. Under the sanitizers the lanes run unoptimised
// and instrumented, so far fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kPairs = std::size_t{1} << 16;
#else
constexpr std::size_t kPairs = std::size_t{1} << 22;
#endif

// Flush-to-zero and denormals-are-zero while it lives, as the host runs its
// audio thread.
class FlushToZero {
 public:
  explicit FlushToZero(bool on) {
#if defined(__SSE__)
    csr_ = _mm_getcsr();
    if (on) _mm_setcsr(csr_ | 0x8040);
#else
    (void)on;
#endif
  }
  ~FlushToZero() {
#if defined(__SSE__)
    _mm_setcsr(csr_);
#endif
  }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
  unsigned csr_ = 0;
};

// Pairs a stream of random pairs may miss, written out: x exactly 1, the
// knee edges of a compressor at threshold -30 and ratio 4, zeros,
// subnormals, negatives with integer and other powers, non-finite values,
// the edges of y's range, and |y·log x| on both sides of 512 and of the
// overflow and underflow limits.
std::vector<std::pair<double, double>> written_pairs() {
  const double knee_lo = std::pow(10.0, -38.6 * 0.05), knee_hi = std::pow(10.0, -28.6 * 0.05);
  const double den = DBL_TRUE_MIN, inf = INFINITY, nan = NAN;
  std::vector<std::pair<double, double>> p = {
      {1.0, -0.75},       {1.0, -0.375},        {1.0, 99.0},         {1.0, -0x1p-65},      {1.0, 0x1p62},
      {1.0, inf},         {1.0, nan},           {knee_lo, -0.375},   {knee_hi, -0.375},    {knee_hi, -0.75},
      {0.0, -0.75},       {-0.0, 3.0},          {0.0, 0.5},          {den, -0.75},         {den * 3, 0.5},
      {DBL_MIN, -0.75},   {-2.0, 3.0},          {-2.0, 0.5},         {-8.0, -1.0 / 3.0},   {inf, -0.75},
      {-inf, 3.0},        {nan, 0.0},           {nan, -0.75},        {0.5, nan},           {2.0, 0x1p-65},
      {2.0, 0x1.fffffffffffffp-66}, {2.0, 0x1p63}, {2.0, 0x1.fffffffffffffp62}, {1.5, -0x1p63},
      {M_E, 511.999999}, {M_E, 512.000001},   {M_E, -511.999999},  {M_E, -512.000001},   {2.0, 1023.9},
      {2.0, 1024.0},      {2.0, -1022.5},       {2.0, -1074.5},      {2.0, -1080.0},       {1e-6, 51.0},
      {16.0, 256.0},      {1e-300, 1.7},        {DBL_MAX, 0.5},      {DBL_MAX, -0.5},      {0.999999, 1e9},
  };
  // Then each written x with every written y.
  const std::size_t written = p.size();
  for (std::size_t i = 0; i < written; ++i)
    for (std::size_t j = 0; j < written; ++j) p.emplace_back(p[i].first, p[j].second);
  return p;
}

class PowLanes : public testing::TestWithParam<pow_form> {
 protected:
  void SetUp() override {
    if (!pow_form_runs(GetParam())) GTEST_SKIP() << "this processor has no " << name_of(GetParam()) << " form";
  }
};

TEST_P(PowLanes, WrittenEdgesGiveStdPowBits) {
  const auto pairs = written_pairs();
  std::vector<double> x, y, r(pairs.size());
  for (const auto& [a, b] : pairs) {
    x.push_back(a);
    y.push_back(b);
  }
  for (const bool ftz : {false, true}) {
    const FlushToZero mode(ftz);
    pow_batch_as(GetParam(), x.data(), y.data(), r.data(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const double want = std::pow(x[i], y[i]);
      ASSERT_TRUE(same_bits(r[i], want)) << std::hexfloat << "pow(" << x[i] << ", " << y[i] << ") = " << want
                                         << ", the lanes gave " << r[i] << (ftz ? " (flush to zero)" : "");
    }
  }
}

// Differences from std::pow over the drawn pairs, and whether the draw
// reached every part of the lanes' path (a draw that had gone narrow would
// let a wrong step pass).
TEST_P(PowLanes, DrawnPairsGiveStdPowBits) {
  constexpr std::size_t kPiece = 4096;
  std::vector<double> x(kPiece), y(kPiece), r(kPiece);
  for (const bool ftz : {false, true}) {
    const FlushToZero mode(ftz);
    const std::size_t pairs = ftz ? kPairs / 4 : kPairs;
    std::size_t differences = 0, one = 0, off = 0, subnormal = 0, not_finite = 0, near_512 = 0, levels = 0;
    for (std::size_t first = 0; first < pairs; first += kPiece) {
      pow_check_pairs(ftz ? 2 : 1, first, x.data(), y.data(), kPiece);
      // Long calls, and calls of 1 to 17 pairs, which end in every way a call can.
      if (first % (2 * kPiece) == 0) {
        pow_batch_as(GetParam(), x.data(), y.data(), r.data(), kPiece);
      } else {
        for (std::size_t i = 0, len = 1; i < kPiece; i += len, len = len % 17 + 1)
          pow_batch_as(GetParam(), &x[i], &y[i], &r[i], std::min(len, kPiece - i));
      }
      for (std::size_t i = 0; i < kPiece; ++i) {
        const double want = std::pow(x[i], y[i]);
        if (!same_bits(r[i], want) && ++differences <= 5)
          ADD_FAILURE() << std::hexfloat << "pow(" << x[i] << ", " << y[i] << ") = " << want << ", the lanes gave "
                        << r[i] << (ftz ? " (flush to zero)" : "");
        one += x[i] == 1.0;
        off += !(x[i] >= DBL_MIN && x[i] <= DBL_MAX);
        // From the bits: under denormals-are-zero a subnormal compares as 0.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x[i]);
        subnormal += (bits & 0x7ff0000000000000) == 0 && (bits & 0x000fffffffffffff) != 0;
        not_finite += !std::isfinite(x[i]) || !std::isfinite(y[i]);
        const double e = std::fabs(y[i] * std::log(x[i]));
        near_512 += e > 500.0 && e < 524.0;
        levels += x[i] >= 1e-6 && x[i] <= 16.0 && y[i] > -1.0 && y[i] <= 0.0;
      }
    }
    EXPECT_EQ(differences, 0u) << "of " << pairs << " pairs" << (ftz ? " (flush to zero)" : "");
    const std::size_t some = pairs / 256;
    EXPECT_GT(one, some);
    EXPECT_GT(off, some);
    EXPECT_GT(subnormal, some);
    EXPECT_GT(not_finite, some);
    EXPECT_GT(near_512, some);
    EXPECT_GT(levels, pairs / 8);
  }
}

// Every length up to two blocks of eight and one more, each with lanes on
// and off the common path; the result into its own array, over x and over
// y. The operands are arrays of exactly n, so that the sanitizer build sees
// any access past them; a result array of its own has a guard value either
// side, which must stay.
TEST_P(PowLanes, ShortAndAliasedCallsGiveStdPowBits) {
  constexpr std::size_t kMost = 17;
  double x[kMost], y[kMost], want[kMost];
  pow_check_pairs(3, 0, x, y, kMost);
  x[2] = -1.5;  // off the path between lanes on it
  y[5] = NAN;
  for (std::size_t i = 0; i < kMost; ++i) want[i] = std::pow(x[i], y[i]);
  enum { apart, over_x, over_y };
  for (std::size_t n = 1; n <= kMost; ++n) {
    for (const int into : {apart, over_x, over_y}) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", into " << (into == apart ? "r" : into == over_x ? "x" : "y"));
      std::vector<double> a(x, x + n), b(y, y + n), c(n + 2, 7.0);
      double* r = into == apart ? c.data() + 1 : into == over_x ? a.data() : b.data();
      pow_batch_as(GetParam(), a.data(), b.data(), r, n);
      EXPECT_EQ(c.front(), 7.0);
      EXPECT_EQ(c.back(), 7.0);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(same_bits(r[i], want[i])) << "lane " << i << ": " << r[i] << " for " << want[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PowLanes, testing::ValuesIn(kLaneForms),
                         [](const auto& info) { return info.param == pow_form::four ? "Four" : "Eight"; });

// What the check at load was asked about, and what it answers.
pow_form asked = pow_form::scalar;
bool agree(pow_form form) {
  asked = form;
  return true;
}
bool disagree(pow_form form) {
  asked = form;
  return false;
}

bool eight_pays() { return true; }
bool four_pays() { return false; }

TEST(PowPick, SettingLaneBuildPlatformAndCheckDecide) {
  const pow_form widest = pow_form_runs(pow_form::eight) ? pow_form::eight
                          : pow_form_runs(pow_form::four) ? pow_form::four
                                                          : pow_form::scalar;
  const pow_form four = pow_form_runs(pow_form::four) ? pow_form::four : pow_form::scalar;
  const struct {
    const char* setting;
    lane_build lanes;
    bool platform_known;
    bool (*check)(pow_form);
    pow_form want;
    bool said;
    bool (*pays)() = eight_pays;
  } cases[] = {
      {nullptr, lane_build::avx512, true, agree, widest, false},
      {"", lane_build::avx512, true, agree, widest, false},
      {nullptr, lane_build::avx512, true, agree, four, false, four_pays},
      {nullptr, lane_build::avx2, true, agree, four, false},
      {nullptr, lane_build::plain, true, agree, pow_form::scalar, false},
      {"scalar", lane_build::avx512, true, agree, pow_form::scalar, false},
      {nullptr, lane_build::avx512, true, disagree, pow_form::scalar, false},
      {nullptr, lane_build::avx512, true, disagree, pow_form::scalar, false, four_pays},
      {nullptr, lane_build::avx2, true, disagree, pow_form::scalar, false},
      {nullptr, lane_build::avx512, false, agree, pow_form::scalar, false},
      {"lanes", lane_build::avx512, true, agree, widest, true},
      {"Scalar", lane_build::avx512, true, agree, widest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "unset") << ", lanes " << int(c.lanes)
                                    << (c.platform_known ? "" : ", unknown platform")
                                    << (c.check == agree ? "" : ", check fails")
                                    << (c.pays == eight_pays ? "" : ", eight lanes cost more"));
    asked = pow_form::scalar;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pow_form_pick(c.setting, c.lanes, c.platform_known, c.check, c.pays), c.want);
    const std::string said = testing::internal::GetCapturedStderr();
    // A form is only ever taken once the check has passed it.
    if (c.want != pow_form::scalar) {
      EXPECT_EQ(asked, c.want);
    }
    const std::string want_said = c.said ? std::string("TAVIK_POW=") + c.setting +
                                               " is not scalar: the power function takes its lanes where they hold\n"
                                         : "";
    EXPECT_EQ(said, want_said);
  }
}

// Whether the kernel names this processor AMD's family 19h (Zen 4), whose
// 512-bit operations run in two halves.
bool zen4() {
  std::ifstream info("/proc/cpuinfo");
  std::string line, vendor, family;
  while (std::getline(info, line) && (vendor.empty() || family.empty())) {
    if (line.rfind("vendor_id", 0) == 0) vendor = line.substr(line.find(':') + 2);
    if (line.rfind("cpu family", 0) == 0) family = line.substr(line.find(':') + 2);
  }
  return vendor == "AuthenticAMD" && family == "25";
}

// What the process took as it loaded, from its settings as the ctest
// entries give them (pow.scalar, lanes.*): TAVIK_POW=scalar and
// TAVIK_LANES=two hold scalar pow, avx2 the four lanes; unset, the widest
// this processor runs, or four where eight lanes cost more on it.
// A check at load that failed here would leave every stage on scalar pow
// without a word.
TEST(PowPick, TheProcessTookItsFormAtLoad) {
  const auto setting = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string pow_setting = setting("TAVIK_POW"), lanes = setting("TAVIK_LANES");
  const pow_form four = pow_form_runs(pow_form::four) ? pow_form::four : pow_form::scalar;
  pow_form want = pow_form_runs(pow_form::eight) ? pow_form::eight : four;
  if (pow_setting == "scalar" || lanes == "two" || !pow_platform_known()) want = pow_form::scalar;
  else if (lanes == "avx2") want = four;
  if (want == pow_form::eight && zen4()) want = four;
  EXPECT_EQ(pow_form_in_use(), want) << "TAVIK_POW=" << pow_setting << ", TAVIK_LANES=" << lanes;
  // And pow_batch runs it.
  double x[3] = {0.5, 2.0, 1e-3}, y[3] = {-0.75, 0.5, -0.375}, r[3];
  pow_batch(x, y, r, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(r[i], std::pow(x[i], y[i])));
}

TEST(PowPick, PlatformKnownOnGlibc) {
#if defined(__x86_64__) && defined(__GLIBC__)
  EXPECT_TRUE(pow_platform_known());
#else
  EXPECT_FALSE(pow_platform_known());
#endif
}

}  // namespace
