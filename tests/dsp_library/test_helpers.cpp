/*
 * Checks the signal helpers against exact expectations with GoogleTest: the Butterworth designer
 * BWBiqQ bit for bit against tabulated coefficients and by its frequency response, the band-edge
 * calculators, the n+2 block copies, the block and per-sample biquad runners against plain
 * reference loops, the vector arithmetic, the linear scalers and the pan laws. Each group keeps a
 * table of cases and loops over it under SCOPED_TRACE, so a failure names its case. The runner
 * test passes one runner_memory through successive blocks, so history must carry across calls in
 * block order. Guard values fill every slot a routine may not write, and the tests compare them
 * afterwards.
 */
#include "dsp_library/helpers.h"
#include "section_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Returns BWBiqQ's out-parameter by value so the tests can compare sections directly.
biquad_coeffs butterworth(double sr, std::int32_t type, double freq,
                          double width) {
  // Value-initialised, so a type that BWBiqQ leaves untouched comes back as all zeros rather than
  // indeterminate values.
  biquad_coeffs c{};
  BWBiqQ(sr, &c, type, freq, width);
  return c;
}

// ---------------------------------------------------------------------------
// Butterworth designer

struct bw_case {
  // Sample rate in Hz; every other frequency here is in Hz too.
  double sr;
  // 1 and 2 are the low and high pass, 3 and 4 the band pass and band stop, as the response tests
  // below bear out.
  std::int32_t type;
  double freq;
  // Read only by types 3 and 4; the low and high pass ignore it.
  double width;
  // Expected coefficients, compared with expect_section.
  biquad_coeffs want;
};

// The written formulas transcribed separately and evaluated in their order
// with this C library's tan and cos. Band pass and band stop take their
// centre term 2 cos(2 pi f / sr) from the frequency and C, T from the width.
const bw_case bw_cases[] = {
    {48000, 1, 1000, 0,
     {0x1.00a5b3ef1d8cbp-8, 0x1.00a5b3ef1d8cbp-7, 0x1.00a5b3ef1d8cbp-8,
      -0x1.d0ba31754d255p+0, 0x1.a979908a13372p-1}},
    {44100, 1, 10000, 0,
     {0x1.0169c1d171b65p-2, 0x1.0169c1d171b65p-1, 0x1.0169c1d171b65p-2,
      -0x1.5eb3ce5b60773p-3, 0x1.6a01dce6ee29fp-3}},
    {96000, 1, 50, 0,
     {0x1.6682ec155822cp-19, 0x1.6682ec155822cp-18, 0x1.6682ec155822cp-19,
      -0x1.fed0b321906d5p+0, 0x1.fda2ccc60ceffp-1}},
    {48000, 2, 100, 0,
     {0x1.fb4864e1ee92ep-1, -0x1.fb4864e1ee92ep+0, 0x1.fb4864e1ee92ep-1,
      -0x1.fb42d4b82cfd5p+0, 0x1.f69bea176050ep-1}},
    {44100, 2, 5000, 0,
     {0x1.3394e92ef78f5p-1, -0x1.3394e92ef78f5p+0, 0x1.3394e92ef78f5p-1,
      -0x1.0900fafb96ea5p+0, 0x1.78a35d8960d12p-2}},
    {8000, 2, 3000, 0,
     {0x1.8fe599957608ap-4, -0x1.8fe599957608ap-3, 0x1.8fe599957608ap-4,
      0x1.e2b7dddfefa67p-1, 0x1.5555555555556p-2}},
    {48000, 3, 1000, 100,
     {0x1.aa2628fba5c6bp-8, 0.0, -0x1.aa2628fba5c6bp-8,
      -0x1.f851a77e6dcebp+0, 0x1.f957675c1168fp-1}},
    {44100, 3, 440, 200,
     {0x1.cc565c1295b1cp-7, 0.0, -0x1.cc565c1295b1cp-7,
      -0x1.f7d0cc5b36473p+0, 0x1.f19d4d1f6b527p-1}},
    {96000, 3, 10000, 3000,
     {0x1.6f3ff546f5ec0p-4, 0.0, -0x1.6f3ff546f5ec0p-4,
      -0x1.71c6ecba46ae1p+0, 0x1.a43002ae42850p-1}},
    {48000, 4, 1000, 100,
     {0x1.fcabb3ae08b48p-1, -0x1.f851a77e6dcebp+0, 0x1.fcabb3ae08b48p-1,
      -0x1.f851a77e6dcebp+0, 0x1.f957675c11690p-1}},
    {44100, 4, 60, 10,
     {0x1.ffa2b187a4c3ep-1, -0x1.ff9de85e84cf0p+0, 0x1.ffa2b187a4c3ep-1,
      -0x1.ff9de85e84cf0p+0, 0x1.ff45630f4987cp-1}},
    {32000, 4, 8000, 4000,
     {0x1.6a09e667f3bcdp-1, -0x1.8f5a0be038ed7p-54, 0x1.6a09e667f3bcdp-1,
      -0x1.8f5a0be038ed7p-54, 0x1.a827999fcef33p-2}},
};

// Type 0 is checked separately after the loop: it yields the identity section {1, 0, 0, 0, 0}
// whatever the frequency and width.
TEST(BWBiqQ, SectionsMatchTheWrittenFormulasToTheLastBit) {
  for (const bw_case& k : bw_cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " " << k.freq
                                    << " Hz width " << k.width << " at "
                                    << k.sr);
    expect_section(butterworth(k.sr, k.type, k.freq, k.width), k.want);
  }
  expect_section(butterworth(48000, 0, 1000, 100), {1.0, 0.0, 0.0, 0.0, 0.0});
}

TEST(BWBiqQ, TypeOutsideZeroToFourLeavesTheSection) {
  // Values just past 4, negative ones and both ends of the int32 range must all be rejected
  // without writing.
  for (const std::int32_t type : {5, 6, 10, 11, 255, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(type);
    // Distinct non-zero values, so a write of any single coefficient would show.
    const biquad_coeffs before{0.5, -0.25, 0.125, 3.0, -7.0};
    biquad_coeffs c = before;
    BWBiqQ(48000, &c, type, 1000, 100);
    expect_section(c, before);
  }
}

TEST(BWBiqQ, LowAndHighPassAreButterworthAtTheirCorner) {
  // 20 log10(sqrt(0.5)) is -3.0103 dB, the half-power level a Butterworth section must hit exactly
  // at its corner.
  const double corner_db = db(std::sqrt(0.5));  // -3.0103 dB
  for (const double sr : {44100.0, 48000.0, 96000.0}) {
    for (const double f : {50.0, 1000.0, 8000.0, 15000.0}) {
      SCOPED_TRACE(testing::Message() << f << " Hz at " << sr);
      const biquad_coeffs lp = butterworth(sr, 1, f, 0);
      const biquad_coeffs hp = butterworth(sr, 2, f, 0);
      EXPECT_NEAR(db(magnitude(lp, f, sr)), corner_db, 1e-9);
      EXPECT_NEAR(db(magnitude(hp, f, sr)), corner_db, 1e-9);
      // The low pass passes DC at 0 dB and the high pass passes Nyquist at 0 dB; their opposite
      // ends must lie below -200 dB, which the zeros at those ends give.
      EXPECT_NEAR(db(magnitude(lp, 0, sr)), 0.0, 1e-9);
      EXPECT_NEAR(db(magnitude(hp, 0.5 * sr, sr)), 0.0, 1e-9);
      EXPECT_LT(db(magnitude(lp, 0.5 * sr, sr)), -200.0);
      EXPECT_LT(db(magnitude(hp, 0, sr)), -200.0);
      // The width is not theirs to read.
      expect_section(butterworth(sr, 1, f, 12345), lp);
      expect_section(butterworth(sr, 2, f, 12345), hp);
    }
  }
}

// Where the magnitude of `c` crosses 1/sqrt(2) between lo and hi (Hz).
double half_power_crossing(const biquad_coeffs& c, double sr, double lo,
                           double hi) {
  // Bisection that assumes a single crossing in [lo, hi]: it notes which side of the level lo is
  // on, then moves whichever end shares that side to the midpoint. It stops after 200 halvings or
  // once the interval is 1e-9 Hz wide.
  const double level = std::sqrt(0.5);
  const bool lo_above = magnitude(c, lo, sr) > level;
  for (int i = 0; i < 200 && hi - lo > 1e-9; ++i) {
    // For a band pass searched from 0 Hz, lo starts below the level, so midpoints below the level
    // raise lo and those above lower hi.
    const double m = 0.5 * (lo + hi);
    ((magnitude(c, m, sr) > level) == lo_above ? lo : hi) = m;
  }
  return 0.5 * (lo + hi);
}

// Band pass and band stop are centred at the frequency, and their -3 dB
// edges lie the width apart. Taking the width for the centre term too
// would centre every band at its own width.
TEST(BWBiqQ, BandPassAndStopAreCentredAtTheFrequencyWithTheWidthBetweenEdges) {
  struct band {
    double sr, freq, width;
  };
  const band bands[] = {{48000, 1000, 100},  {48000, 1000, 500},
                        {44100, 440, 200},   {96000, 10000, 3000},
                        {44100, 60, 10},     {48000, 5000, 2000}};
  for (const band& b : bands) {
    SCOPED_TRACE(testing::Message() << b.freq << " Hz width " << b.width
                                    << " at " << b.sr);
    const biquad_coeffs bp = butterworth(b.sr, 3, b.freq, b.width);
    const biquad_coeffs bs = butterworth(b.sr, 4, b.freq, b.width);
    // At the centre the band pass has unit gain and the band stop a null; the band stop also
    // passes DC and Nyquist at unit gain.
    EXPECT_NEAR(magnitude(bp, b.freq, b.sr), 1.0, 1e-12);
    EXPECT_LT(magnitude(bs, b.freq, b.sr), 1e-10);
    EXPECT_NEAR(magnitude(bs, 0, b.sr), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(bs, 0.5 * b.sr, b.sr), 1.0, 1e-12);
    // The lower edge is sought between 0 Hz and the centre, the upper between the centre and
    // Nyquist. For 1000 Hz with width 100, the edges must lie 100 Hz apart to within 1e-4 Hz.
    for (const biquad_coeffs& c : {bp, bs}) {
      const double lower = half_power_crossing(c, b.sr, 0, b.freq);
      const double upper = half_power_crossing(c, b.sr, b.freq, 0.5 * b.sr);
      EXPECT_NEAR(upper - lower, b.width, 1e-6 * b.width);
    }
  }
}

// ---------------------------------------------------------------------------
// Band edges

TEST(BandEdges, PassBandEdgesHaveTheCentreAsMeanAndCentreOverQAsDistance) {
  const double cases[][2] = {{1000, 0.7071067811865476}, {1000, 1},
                             {440, 10},   {50, 0.1},
                             {15000, 2},  {100, 100}};
  for (const auto& k : cases) {
    const double F = k[0], Q = k[1];
    SCOPED_TRACE(testing::Message() << F << " Hz Q " << Q);
    double lower = 0, upper = 0;
    // Outputs come lower first here; FtoXF6dB below takes upper first.
    PassBtoF3dB(&lower, &upper, F, Q);
    EXPECT_LT(lower, F);
    EXPECT_GT(upper, F);
    EXPECT_NEAR(std::sqrt(lower * upper), F, 1e-12 * F);
    EXPECT_NEAR(upper - lower, F / Q, 1e-12 * F);
  }
}

// EXPECT_EQ demands that each edge be exactly the given constant times F. The two constants
// multiply to 1 within rounding, so the edges are reciprocal ratios about F.
TEST(BandEdges, CrossoverEdgesSitAtReciprocalRatios) {
  for (const double F : {20.0, 440.0, 1000.0, 12345.0}) {
    SCOPED_TRACE(F);
    double upper = 0, lower = 0;
    FtoXF6dB(&upper, &lower, F);
    EXPECT_EQ(upper, 1.7484166109616164 * F);
    EXPECT_EQ(lower, 0.5719460646453178 * F);
    EXPECT_NEAR(upper * lower, F * F, 1e-15 * F * F);
  }
}

// ---------------------------------------------------------------------------
// Block copies

TEST(BlockCopies, CopyTheRightValuesAndNothingForACountBelowOne) {
  // Each case names a copy routine with the offsets of its source and destination blocks. An
  // offset of 2 skips the two front slots of an n+2 buffer.
  struct copy_case {
    const char* name;
    void (*fn)(const double*, double*, int);
    int src_offset, dst_offset;  // 2 for the block of an n+2 buffer
  };
  const copy_case cases[] = {{"vCpyN", vCpyN, 0, 0},
                             {"vCpyNofN2", vCpyNofN2, 2, 2},
                             {"vCpyNtoN2", vCpyNtoN2, 0, 2},
                             {"vCpyN2toN", vCpyN2toN, 2, 0}};
  // No source value is -1, so any stray write shows up as a changed guard.
  constexpr double guard = -1.0;
  for (const copy_case& k : cases) {
    for (const int n : {3, 1, 0, -1, -2, INT_MIN}) {
      SCOPED_TRACE(testing::Message() << k.name << " n " << n);
      const std::array<double, 8> src{1, 2, 3, 4, 5, 6, 7, 8};
      std::array<double, 8> dst;
      dst.fill(guard);
      k.fn(src.data(), dst.data(), n);
      for (int i = 0; i < 8; ++i) {
        // dst[i] must equal src[i - dst_offset + src_offset] for the n copied slots and stay at
        // the guard elsewhere. For vCpyNtoN2 with n = 3 that is {-1, -1, 1, 2, 3, -1, -1, -1}; a
        // count of 0 or below copies nothing.
        const int j = i - k.dst_offset;
        const bool copied = j >= 0 && j < n;
        EXPECT_EQ(dst[i], copied ? src[j + k.src_offset] : guard) << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Runners

// A signal clear of subnormals: two sines and a deterministic wobble.
std::vector<double> test_signal(int length) {
  std::vector<double> x(length);
  // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
  unsigned r = 12345;
  for (int i = 0; i < length; ++i) {
    r = r * 1103515245u + 12345u;
    // r >> 8 keeps 24 bits and dividing by 2^24 gives [0, 1), so the wobble lies in [-0.05, 0.05).
    // With the two sines the sample peak stays below 0.95.
    x[i] = 0.6 * std::sin(0.05 * i) + 0.3 * std::sin(0.7 * i + 1.0) +
           0.1 * (static_cast<double>(r >> 8) / 16777216.0 - 0.5);
  }
  return x;
}

// The plain loops the runners must match: one section, state in locals.
std::vector<double> direct_form_i(const std::vector<double>& x,
                                  const biquad_coeffs& c) {
  // Zero initial history; the terms are summed in this exact order, because the runners are
  // compared bit for bit and another order could round differently.
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    y[i] = c.b0 * x[i] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = y[i];
  }
  return y;
}

// Same transfer function with different rounding, so the runners flagged transposed are compared
// against this loop instead.
std::vector<double> transposed_direct_form_ii(const std::vector<double>& x,
                                              const biquad_coeffs& c) {
  std::vector<double> y(x.size());
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    y[i] = c.b0 * x[i] + s1;
    s1 = c.b1 * x[i] - c.a1 * y[i] + s2;
    s2 = c.b2 * x[i] - c.a2 * y[i];
  }
  return y;
}

// The largest block the runner test uses, so each buffer holds a whole block plus its two history
// slots.
constexpr int max_block = 64;

// What one runner keeps between blocks: its n+2 buffers (history at their
// fronts for the underscore forms) or its history and state arrays.
struct runner_memory {
  // The block sits from index 2 on; the underscore forms keep their two samples of history in
  // slots 0 and 1 between calls.
  std::array<double, max_block + 2> in{}, mid{}, out{};
  std::array<double, 6> hist{};
  std::array<double, 2> state{};
};

// The forms that keep their history apart must not depend on what their
// buffers held before: scribble over them between blocks.
void scribble(runner_memory& m) {
  // Large distinct values, so reading any stale buffer slot would change the output; the
  // underscore forms are not scribbled because their history lives in those slots.
  m.in.fill(1e6);
  m.mid.fill(-1e6);
  m.out.fill(3e6);
}

struct runner_case {
  // Reports the name of the routine in trace messages.
  const char* name;
  // True for the forms that run the section twice through the mid buffer.
  bool two_stages;
  // True for the forms checked against the transposed direct form II loop.
  bool transposed;
  // Runs one block of n samples from x into y.
  void (*run)(runner_memory&, const biquad_coeffs&, const double* x,
              double* y, int n);
};

// Each buffered runner copies its block into in[2..], filters it and copies out[2..] to y. _BiqII
// handles one sample per call, so it is looped over the block.
const runner_case runner_cases[] = {
    {"_BiqI", false, false,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) {
       vCpyNtoN2(x, m.in.data(), n);
       _BiqI(m.in.data(), m.out.data(), &c, n);
       vCpyN2toN(m.out.data(), y, n);
     }},
    {"BiqI", false, false,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) {
       scribble(m);
       vCpyNtoN2(x, m.in.data(), n);
       BiqI(m.in.data(), m.hist.data(), m.out.data(), &c, n);
       vCpyN2toN(m.out.data(), y, n);
     }},
    {"_BiqI2", true, false,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) {
       vCpyNtoN2(x, m.in.data(), n);
       _BiqI2(m.in.data(), m.out.data(), &c, n, m.mid.data());
       vCpyN2toN(m.out.data(), y, n);
     }},
    {"BiqI2", true, false,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) {
       scribble(m);
       vCpyNtoN2(x, m.in.data(), n);
       BiqI2(m.in.data(), m.hist.data(), m.out.data(), &c, n, m.mid.data());
       vCpyN2toN(m.out.data(), y, n);
     }},
    {"BiqII", false, true,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) { BiqII(x, m.state.data(), y, &c, n); }},
    {"_BiqII", false, true,
     [](runner_memory& m, const biquad_coeffs& c, const double* x, double* y,
        int n) {
       for (int i = 0; i < n; ++i) _BiqII(x + i, m.state.data(), y + i, &c);
     }},
};

// Designs a section with BiqQ at a fixed 48 kHz.
biquad_coeffs designed(std::int16_t type, double freq, double q,
                       double gain_db) {
  biquad_coeffs c{};
  BiqQ(48000, &c, type, freq, q, gain_db);
  return c;
}

// Blocks of every awkward size, the one-sample block (whose tail overlaps
// its front) and the empty block among them, carry the history across
// block boundaries exactly as a plain loop over the whole signal does.
TEST(Runners, MatchAPlainLoopOfTheSameSectionBitForBit) {
  const biquad_coeffs sections[] = {
      designed(biquad_lowpass, 1000, 0.7071067811865475, 0),
      designed(biquad_peak, 3000, 2, 9),
      designed(biquad_allpass, 700, 0.8, -4),
      butterworth(48000, 4, 2000, 300),
  };
  // The blocks total 297 samples, and the zero-length blocks must leave the history unchanged.
  const int blocks[] = {1, 2, 3, 0, 64, 17, 1, 5, 0, 64, 33, 2, 1, 40, 64};
  int length = 0;
  for (const int n : blocks) length += n;
  const std::vector<double> x = test_signal(length);

  for (const runner_case& k : runner_cases) {
    for (const biquad_coeffs& c : sections) {
      SCOPED_TRACE(testing::Message() << k.name << " b0 " << c.b0);
      // The reference runs over the whole signal in one pass, so any history lost at a block
      // boundary shows up as a mismatch.
      std::vector<double> want = k.transposed ? transposed_direct_form_ii(x, c)
                                              : direct_form_i(x, c);
      // The two-stage forms put the same section twice in series, so the reference filters its own
      // output once more.
      if (k.two_stages) want = direct_form_i(want, c);

      // Fresh and zeroed for each runner and section, matching the zero initial state of the
      // reference loops.
      runner_memory m;
      std::vector<double> got(x.size(), 0.0);
      int at = 0;
      for (const int n : blocks) {
        k.run(m, c, x.data() + at, got.data() + at, n);
        at += n;
      }
      for (int i = 0; i < length; ++i) {
        // ASSERT_EQ ends the whole test at the first differing sample instead of reporting
        // hundreds.
        ASSERT_EQ(got[i], want[i]) << "sample " << i;
      }
    }
  }
}

TEST(Runners, PassSectionCopiesTheBlockAndLeavesTheLastTwoAtTheFront) {
  // An identity section, so out must equal in over the block.
  const biquad_coeffs pass{1, 0, 0, 0, 0};
  std::array<double, 6> in{-7, -8, 1, 2, 3, 4};
  std::array<double, 6> out{-9, -10, 0, 0, 0, 0};
  // With n = 4, the block 1, 2, 3, 4 is copied, then its last two samples, 3 and 4, replace the
  // old history (-7, -8 and -9, -10) at the front of both buffers.
  _BiqI(in.data(), out.data(), &pass, 4);
  EXPECT_EQ(in, (std::array<double, 6>{3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(out, (std::array<double, 6>{3, 4, 1, 2, 3, 4}));
}

// A negative count would index before the buffers when the tail moves to the
// front; it runs and moves nothing.
TEST(Runners, NegativeCountTouchesNothing) {
  const biquad_coeffs c = designed(biquad_lowpass, 1000, 0.7, 0);
  for (const int n : {-1, -2, -3, INT_MIN}) {
    SCOPED_TRACE(n);
    runner_memory m;
    // Distinct ascending values in every array, so any single write would change a comparison.
    std::iota(m.in.begin(), m.in.end(), 1.0);
    std::iota(m.mid.begin(), m.mid.end(), 100.0);
    std::iota(m.out.begin(), m.out.end(), 200.0);
    std::iota(m.hist.begin(), m.hist.end(), 300.0);
    std::iota(m.state.begin(), m.state.end(), 400.0);
    const runner_memory before = m;
    // Pointers start at index 2, so a write two slots before them would still land inside the
    // arrays and be caught.
    _BiqI(m.in.data() + 2, m.out.data() + 2, &c, n);
    BiqI(m.in.data() + 2, m.hist.data(), m.out.data() + 2, &c, n);
    _BiqI2(m.in.data() + 2, m.out.data() + 2, &c, n, m.mid.data() + 2);
    BiqI2(m.in.data() + 2, m.hist.data(), m.out.data() + 2, &c, n,
          m.mid.data() + 2);
    BiqII(m.in.data(), m.state.data(), m.out.data(), &c, n);
    EXPECT_EQ(m.in, before.in);
    EXPECT_EQ(m.mid, before.mid);
    EXPECT_EQ(m.out, before.out);
    EXPECT_EQ(m.hist, before.hist);
    EXPECT_EQ(m.state, before.state);
  }
}

// ---------------------------------------------------------------------------
// Vector arithmetic

constexpr double tiny = 0x1p-53;  // half an ulp of 1: 1 + tiny rounds to 1
// Sits in slot 3; with n = 3 that slot must never change.
constexpr double guard = 99.0;

struct vecs {
  // tmp1 and tmp2 are scratch arrays handed to the routines that take them.
  std::array<double, 4> a, b, c, d, out, tmp1, tmp2;
};

struct vec_case {
  // Reports the routine in trace messages.
  const char* name;
  void (*run)(vecs&, int n);
  std::array<double, 3> a, b, c, d;
  bool into_a;  // else into out
  std::array<double, 3> want;
};

// The order of the sums shows where a value below half an ulp meets 1: the
// written order loses each one separately.
const vec_case vec_cases[] = {
    {"kyVecAdd2D",
     [](vecs& v, int n) { kyVecAdd2D(v.a.data(), v.b.data(), v.out.data(), n); },
     {1, 2, 0.5}, {10, 20, 0.25}, {}, {}, false, {11, 22, 0.75}},
    {"ky_VecAdd2D",
     [](vecs& v, int n) { ky_VecAdd2D(v.a.data(), v.b.data(), n, v.tmp1.data()); },
     {1, 2, 0.5}, {10, 20, 0.25}, {}, {}, true, {11, 22, 0.75}},
    {"kyVecAdd3D",
     [](vecs& v, int n) {
       // In the middle slot, (1 + tiny) + tiny rounds to 1 at each step; adding b and c first
       // would give 2^-52, one ulp of 1, and a result of 1 + 2^-52.
       kyVecAdd3D(v.a.data(), v.b.data(), v.c.data(), v.out.data(), n,
                  v.tmp1.data());
     },
     {1, 1, -2}, {2, tiny, 3}, {10, tiny, 4}, {}, false, {13, 1, 5}},
    {"ky_VecAdd3D",
     [](vecs& v, int n) {
       ky_VecAdd3D(v.a.data(), v.b.data(), v.c.data(), n, v.tmp1.data());
     },
     {1, 1, -2}, {2, tiny, 3}, {10, tiny, 4}, {}, true, {13, 1, 5}},
    {"kyVecAdd4D",
     [](vecs& v, int n) {
       kyVecAdd4D(v.a.data(), v.b.data(), v.c.data(), v.d.data(),
                  v.out.data(), n, v.tmp1.data(), v.tmp2.data());
     },
     {1, 1, -2}, {2, tiny, 3}, {10, tiny, 4}, {100, tiny, 0.5}, false,
     {113, 1, 5.5}},
    {"kyVecSousD",
     [](vecs& v, int n) { kyVecSousD(v.a.data(), v.b.data(), v.out.data(), n); },
     {10, 0, 1}, {1, 5, tiny}, {}, {}, false, {9, -5, 1 - tiny}},
    {"ky_VecSousD",
     [](vecs& v, int n) { ky_VecSousD(v.a.data(), v.b.data(), n, v.tmp1.data()); },
     {10, 0, 1}, {1, 5, tiny}, {}, {}, true, {9, -5, 1 - tiny}},
    // c - (a + b); (c - a) - b would give 1 - tiny in the middle.
    {"ky_VecAddSousD",
     [](vecs& v, int n) {
       ky_VecAddSousD(v.a.data(), v.b.data(), v.c.data(), n, v.tmp1.data());
     },
     {1, 1, 4}, {2, tiny, 5}, {10, 2, 0}, {}, true, {7, 1, -9}},
    {"ky_VecAddSousSousD",
     [](vecs& v, int n) {
       ky_VecAddSousSousD(v.a.data(), v.b.data(), v.c.data(), v.d.data(), n,
                          v.tmp1.data(), v.tmp2.data());
     },
     {1, 1, 4}, {2, tiny, 5}, {10, 2, 0}, {100, 3, 0}, true, {93, 2, 9}},
    {"kyVecPhaseRevD", [](vecs& v, int n) { kyVecPhaseRevD(v.a.data(), n); },
     {1, -2, 0.25}, {}, {}, {}, true, {-1, 2, -0.25}},
    {"ky_VecPhaseRevD",
     [](vecs& v, int n) {
       // Expects out = c - a: 10 - 1, 10 - 2 and 0 - 3 give 9, 8 and -3.
       ky_VecPhaseRevD(v.a.data(), v.out.data(), v.c.data(), n);
     },
     {1, 2, 3}, {}, {10, 10, 0}, {}, false, {9, 8, -3}},
    {"kyVecScalmulD",
     [](vecs& v, int n) { kyVecScalmulD(v.a.data(), v.out.data(), n, 0.5); },
     {1, -3, 0.75}, {}, {}, {}, false, {0.5, -1.5, 0.375}},
    {"ky_VecScalmulD",
     [](vecs& v, int n) { ky_VecScalmulD(v.a.data(), v.out.data(), n, 0.5); },
     {1, -3, 0.75}, {}, {}, {}, true, {0.5, -1.5, 0.375}},
};

// Pads each three-value input with the guard in slot 3 and fills out and the scratch arrays
// entirely with the guard.
vecs filled(const vec_case& k) {
  auto with_guard = [](const std::array<double, 3>& v) {
    return std::array<double, 4>{v[0], v[1], v[2], guard};
  };
  const std::array<double, 4> unset{guard, guard, guard, guard};
  return {with_guard(k.a), with_guard(k.b), with_guard(k.c), with_guard(k.d),
          unset, unset, unset};
}

TEST(VectorFunctions, ResultLandsInItsArrayAndTheInputsStay) {
  for (const vec_case& k : vec_cases) {
    SCOPED_TRACE(k.name);
    const vecs before = filled(k);
    vecs v = before;
    k.run(v, 3);
    const std::array<double, 4> want{k.want[0], k.want[1], k.want[2], guard};
    EXPECT_EQ(k.into_a ? v.a : v.out, want);
    // The array that must not receive the result stays as before.
    EXPECT_EQ(k.into_a ? v.out : v.a, k.into_a ? before.out : before.a);
    EXPECT_EQ(v.b, before.b);
    EXPECT_EQ(v.c, before.c);
    EXPECT_EQ(v.d, before.d);
    // The scratch arrays may be written in slots 0 to 2, but not in slot 3.
    EXPECT_EQ(v.tmp1[3], guard);
    EXPECT_EQ(v.tmp2[3], guard);
  }
}

TEST(VectorFunctions, CountBelowOneWritesNothing) {
  for (const vec_case& k : vec_cases) {
    // Counts of 0 or below must leave the result arrays and the scratch untouched.
    for (const int n : {0, -1, -3, INT_MIN}) {
      SCOPED_TRACE(testing::Message() << k.name << " n " << n);
      const vecs before = filled(k);
      vecs v = before;
      k.run(v, n);
      EXPECT_EQ(v.a, before.a);
      EXPECT_EQ(v.out, before.out);
      EXPECT_EQ(v.tmp1, before.tmp1);
      EXPECT_EQ(v.tmp2, before.tmp2);
    }
  }
}

// ---------------------------------------------------------------------------
// Scalers

TEST(Scalers, LineThroughTwoPointsAndItsClippedForm) {
  struct scale_case {
    // The line runs through (in_lo, out_lo) and (in_hi, out_hi); the clipped form clamps to the
    // output range in either direction.
    double x, in_lo, in_hi, out_lo, out_hi;
    double line, clipped;
  };
  const scale_case cases[] = {
      {5, 0, 10, 100, 200, 150, 150},
      {15, 0, 10, 100, 200, 250, 200},
      {-5, 0, 10, 100, 200, 50, 100},
      {5, 0, 10, 200, 100, 150, 150},
      {15, 0, 10, 200, 100, 50, 100},
      {-5, 0, 10, 200, 100, 250, 200},
      {3, 2, 4, -1, 1, 0, 0},
      {0, 2, 4, -1, 1, -3, -1},
      // x times the slope gives 0.30000000000000004; x times the output
      // range over the input range would give 0.3.
      {3, 0, 10, 0, 1, 3.0 * (1.0 / 10.0), 3.0 * (1.0 / 10.0)},
  };
  for (const scale_case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << " " << k.in_lo << " " << k.in_hi
                                    << " " << k.out_lo << " " << k.out_hi);
    EXPECT_EQ(scalelin(k.x, k.in_lo, k.in_hi, k.out_lo, k.out_hi), k.line);
    EXPECT_EQ(scalelinclip(k.x, k.in_lo, k.in_hi, k.out_lo, k.out_hi),
              k.clipped);
  }
}

// ---------------------------------------------------------------------------
// Crossfade and pan laws

using pan_law = void (*)(double*, double*, double);

struct law_case {
  const char* name;
  pan_law law;
  // 0.5 for the linear laws, sqrt(0.5) for equal power, and 10^(-4.5/20) for -4.5 dB.
  double centre;  // level of each side at p = 0.5
};

const law_case law_cases[] = {
    {"mix", mix, 0.5},
    {"pan6dB", pan6dB, 0.5},
    {"pan3dB", pan3dB, std::sqrt(0.5)},
    {"pan4dB", pan4dB, std::pow(10.0, -4.5 / 20.0)},
};

// Both ends are checked with exact equality; only the centre gets a tolerance.
TEST(PanLaws, EndsAndCentre) {
  for (const law_case& k : law_cases) {
    SCOPED_TRACE(k.name);
    double first = -1, second = -1;
    k.law(&first, &second, 0.0);
    EXPECT_EQ(first, 1.0);
    EXPECT_EQ(second, 0.0);
    k.law(&first, &second, 1.0);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(second, 1.0);
    k.law(&first, &second, 0.5);
    // The exponent 1.49487 puts pan4dB's centre within 1e-5 dB of -4.5 dB.
    EXPECT_NEAR(db(first), db(k.centre), 1e-5);
    EXPECT_NEAR(db(second), db(k.centre), 1e-5);
  }
}

TEST(PanLaws, ThreeDbLawKeepsThePowerAndSixDbIsMix) {
  for (int i = 0; i <= 200; ++i) {
    // 201 positions from 0 to 1 in steps of 0.005.
    const double p = i / 200.0;
    SCOPED_TRACE(p);
    double first, second;
    pan3dB(&first, &second, p);
    // The equal-power law must keep first^2 + second^2 within 4e-16 of 1, under two ulps of 1.
    EXPECT_NEAR(first * first + second * second, 1.0, 4e-16);

    double mix_first, mix_second;
    mix(&mix_first, &mix_second, p);
    pan6dB(&first, &second, p);
    // pan6dB must match mix bit for bit at every position.
    EXPECT_EQ(first, mix_first);
    EXPECT_EQ(second, mix_second);
  }
}

}  // namespace
