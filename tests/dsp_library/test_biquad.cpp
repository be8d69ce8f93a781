#include "dsp_library/biquad.h"
#include "section_checks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

constexpr double butterworth_q = 0.7071067811865475;

biquad_coeffs design(double sr, std::int16_t type, double freq, double q,
                     double gain_db) {
  biquad_coeffs c{};
  BiqQ(sr, &c, type, freq, q, gain_db);
  return c;
}

// Both poles strictly inside the unit circle (the second-order stability
// triangle).
bool stable(const biquad_coeffs& c) {
  return std::abs(c.a2) < 1.0 && std::abs(c.a1) < 1.0 + c.a2;
}

std::int64_t ulps_apart(double a, double b) {
  auto ordered = [](double x) {
    const auto i = std::bit_cast<std::int64_t>(x);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

struct design_case {
  double sr;
  std::int16_t type;
  double freq;
  double q;
  double gain_db;
  biquad_coeffs want;
};

// The cookbook formulas with G on the numerators of types 1-4, 8 and 9 and
// the Q-derived slope for the shelves, evaluated in the written order with
// this C library's pow, sin, cos and sqrt by a separate transcription.
// Included: the 1 kHz Butterworth low pass at 0 and 6 dB, the envelope
// follower's and drive's own sections, and stable cases close to sr/2.
const design_case written_cases[] = {
    {48000, biquad_lowpass, 1000, butterworth_q, 0.0,
     {0x1.00a5b3ef1d8dcp-8, 0x1.00a5b3ef1d8dcp-7, 0x1.00a5b3ef1d8dcp-8,
      -0x1.d0ba31754d255p+0, 0x1.a979908a13372p-1}},
    {48000, biquad_lowpass, 1000, butterworth_q, 6.0,
     {0x1.000a10dd87709p-7, 0x1.000a10dd87709p-6, 0x1.000a10dd87709p-7,
      -0x1.d0ba31754d255p+0, 0x1.a979908a13372p-1}},
    {32000, biquad_lowpass, 15000, butterworth_q, 0.0,
     {0x1.bd9bfef3ae1f1p-1, 0x1.bd9bfef3ae1f1p+0, 0x1.bd9bfef3ae1f1p-1,
      0x1.b949652fa3971p+0, 0x1.83dd316f714e1p-1}},
    {44100, biquad_highpass, 50, 0.7, 0.0,
     {0x1.fd66c71cf6c05p-1, -0x1.fd66c71cf6c05p+0, 0x1.fd66c71cf6c05p-1,
      -0x1.fd651f8fbdd2dp+0, 0x1.fad0dd545f5bap-1}},
    {44100, biquad_highpass, 20000, butterworth_q, -3.0,
     {0x1.982343ad99526p-7, -0x1.982343ad99526p-6, 0x1.982343ad99526p-7,
      0x1.975f77a2ffd52p+0, 0x1.52c717d00cefdp-1}},
    {48000, biquad_highpass, 20, 0.7, 0.0,
     {0x1.ff0b2128f3adap-1, -0x1.ff0b2128f3adap+0, 0x1.ff0b2128f3adap-1,
      -0x1.ff0ae7c5cfcdcp+0, 0x1.fe16b5182f1afp-1}},
    {48000, biquad_bandpass, 1000, 3.0, -6.0,
     {0x1.5da9c372657f7p-7, 0.0, -0x1.5da9c372657f7p-7,
      -0x1.f0cfdb55f62bbp+0, 0x1.ea32a47d1c0a9p-1}},
    {96000, biquad_notch, 1000, 5.0, 3.0,
     {0x1.67428b5cc70c1p+0, -0x1.667da0de1bcd1p+1, 0x1.67428b5cc70c1p+0,
      -0x1.fb9581b537b51p+0, 0x1.f958a30140b37p-1}},
    {48000, biquad_peak, 1000, 3.0, 12.0,
     {0x1.083b1ebc45dd1p+0, -0x1.f62516be6e4a3p+0, 0x1.e47e6d779bee9p-1,
      -0x1.f62516be6e4a3p+0, 0x1.f4f4aaf027a89p-1}},
    {44100, biquad_peak, 100, 5.0, -9.0,
     {0x1.ff36379431629p-1, -0x1.feb9fa3441f9ap+0, 0x1.fe5847ccd77b4p-1,
      -0x1.feb9fa3441f9ap+0, 0x1.fd8e7f6108dddp-1}},
    {48000, biquad_lowshelf, 150, 0.7, 6.0,
     {0x1.013fb4e1c0a4fp+0, -0x1.f9ece5d57bf1cp+0, 0x1.f1a0edb747b1ap-1,
      -0x1.f9f5b1f339335p+0, 0x1.f40ebf3f4e786p-1}},
    {48000, biquad_lowshelf, 200, 1.0, -12.0,
     {0x1.fb3c739c9ba69p-1, -0x1.f67e18450c55ap+0, 0x1.f1ebef6295935p-1,
      -0x1.f65d27f7aec25p+0, 0x1.ed6a4399ec608p-1}},
    {44100, biquad_highshelf, 8000, 0.7, -20.0,
     {0x1.e8f43ee28887fp-3, 0x1.298040ada9166p-5, 0x1.4e0e58a2ded6fp-5,
      -0x1.0ee15cb87b12cp+0, 0x1.7ef1657d418d0p-2}},
    {96000, biquad_highshelf, 8000, 1.0, 4.5,
     {0x1.8cd0406349f83p+0, -0x1.22613d9512e12p+1, 0x1.f82b15c2763f3p-1,
      -0x1.4c2943a4c2cf2p+0, 0x1.2099277e44497p-1}},
    {48000, biquad_resonant, 2000, 10.0, 0.0,
     {0x1.05a50fa0bbe93p-3, 0.0, -0x1.05a50fa0bbe93p-3,
      -0x1.e83c5c8a46e1ap+0, 0x1.f2eaf26b29cdfp-1}},
    {192000, biquad_resonant, 500, 0.5, -2.0,
     {0x1.a3042ad3b6472p-8, 0.0, -0x1.a3042ad3b6472p-8,
      -0x1.f7b0b227bc059p+0, 0x1.ef83eb06cbbdcp-1}},
    // a2 is b0 unscaled: one ulp below the low pass's (1 - alpha)/a0 above.
    {48000, biquad_allpass, 1000, butterworth_q, -3.0,
     {0x1.2d368fff78f09p-1, -0x1.4900725d96f14p+0, 0x1.6a77deae8ab8ap-1,
      -0x1.d0ba31754d255p+0, 0x1.a979908a13371p-1}},
    {8000, biquad_allpass, 3000, 2.0, 1.5,
     {0x1.a9b0aae9de701p-1, 0x1.6da5648485d60p+0, 0x1.3041ae9610ad9p+0,
      0x1.33a71f630c1dap+0, 0x1.662c704e79f12p-1}},
    // b2 is G (1 + alpha) / a0 as written, one ulp below G = 10^0.3 here.
    {44100, biquad_allpass, 440, 0.5, 6.0,
     {0x1.c28f72a4c3c91p+0, -0x1.dfbac359bd152p+1, 0x1.fec982d5bb8afp+0,
      -0x1.e0de5f8b93744p+0, 0x1.c3a153baa1585p-1}},
    // Cases whose bits move if w0 or 1/Q^2 is grouped another way.
    {48000, biquad_lowshelf, 1000, 0.7, 12.0,
     {0x1.11585f499246fp+0, -0x1.db1877f2b5c7ep+0, 0x1.a3ee47c954dc3p-1,
      -0x1.de2bdc309ca87p+0, 0x1.c0783de0aba8fp-1}},
    {48000, biquad_highshelf, 5000, 0.6, -4.5,
     {0x1.58d9500f2bdedp-1, -0x1.472d7ddb97006p-1, 0x1.84aecab1eadc1p-3,
      -0x1.261f55ac8e377p+0, 0x1.7e2c60725808cp-2}},
    {48000, biquad_peak, 440, 0.8, -15.0,
     {0x1.dee8bfabda498p-1, -0x1.d6f83dec7cdcep+0, 0x1.d0983f692408fp-1,
      -0x1.d6f83dec7cdcep+0, 0x1.af80ff14fe528p-1}},
    {48000, biquad_lowpass, 10000, 1.2, 0.0,
     {0x1.0e95500750d3bp-2, 0x1.0e95500750d3bp-1, 0x1.0e95500750d3bp-2,
      -0x1.79f2df904c81ap-2, 0x1.b4481fad8fd07p-2}},
};

TEST(BiqQ, SectionsMatchTheWrittenFormulasToTheLastBit) {
  for (const design_case& k : written_cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " " << k.freq
                                    << " Hz Q " << k.q << " " << k.gain_db
                                    << " dB at " << k.sr);
    expect_section(design(k.sr, k.type, k.freq, k.q, k.gain_db), k.want);

    biquad_taps t{7, 7, 7, 7, 7, 7};
    BiqQ(k.sr, &t, k.type, k.freq, k.q, k.gain_db);
    expect_section({t.b0, t.b1, t.b2, t.a1, t.a2}, k.want);
    EXPECT_EQ(t.a0, 1.0);
  }
}

TEST(BiqQ, BypassAndDcRemoveIgnoreRateFrequencyQAndGain) {
  const double args[][4] = {{48000, 1000, 0.7, 0},
                            {8000, 20000, 0.1, -60},
                            {384000, 20, 100, 40},
                            {44100, 22050, 3, 12}};
  for (const auto& a : args) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]
                                    << " " << a[3]);
    expect_section(design(a[0], biquad_bypass, a[1], a[2], a[3]),
                   {1.0, 0.0, 0.0, 0.0, 0.0});
    expect_section(design(a[0], biquad_dcremove, a[1], a[2], a[3]),
                   {1.0, -1.0, 0.0, -0.9997, 0.0});
  }
}

TEST(BiqQ, TypeOutsideTheTableWritesNothingButTheTapsA0) {
  const std::int16_t types[] = {11, 255, -1, INT16_MIN, INT16_MAX};
  for (const std::int16_t type : types) {
    SCOPED_TRACE(type);
    const biquad_coeffs before{0.5, -0.25, 0.125, 3.0, -7.0};
    biquad_coeffs c = before;
    BiqQ(48000, &c, type, 1000, 0.7, 6);
    expect_section(c, before);
    // Above sr/2 too, where the band-edge section would otherwise be written.
    BiqQ(8000, &c, type, 20000, 0.7, 6);
    expect_section(c, before);

    biquad_taps t{0.5, -0.25, 0.125, 42.0, 3.0, -7.0};
    BiqQ(48000, &t, type, 1000, 0.7, 6);
    EXPECT_EQ(t.a0, 1.0);
    expect_section({t.b0, t.b1, t.b2, t.a1, t.a2}, before);
  }
}

TEST(BiqQ, ZeroDbPeakAndShelvesAreFlat) {
  for (const std::int16_t type :
       {biquad_peak, biquad_lowshelf, biquad_highshelf}) {
    for (const double freq : {50.0, 1000.0, 15000.0}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " " << freq);
      const biquad_coeffs c = design(44100, type, freq, 2.0, 0.0);
      EXPECT_EQ(c.b0, 1.0);
      EXPECT_EQ(c.b1, c.a1);
      EXPECT_EQ(c.b2, c.a2);
    }
  }
}

TEST(BiqQ, ButterworthLowPassKeepsItsShapeAndScalesWithGain) {
  const biquad_coeffs c = design(48000, biquad_lowpass, 1000, butterworth_q, 0);
  EXPECT_EQ(c.b0, c.b2);
  EXPECT_EQ(c.b0, c.b1 / 2);
  // Unity at 0 Hz. Both sums cancel from terms near 2 down to about 0.015,
  // so they agree to the rounding of those terms, not to the ulp of the sum.
  EXPECT_NEAR(c.b0 + c.b1 + c.b2, 1.0 + c.a1 + c.a2, 1e-15);

  // 6 dB multiplies every b by 10^0.3, the a values stay. The gain used is
  // 10^(0.05 * 6), whose exponent is 0.30000000000000004 in binary; the
  // products land on the same doubles here all the same.
  const biquad_coeffs g = design(48000, biquad_lowpass, 1000, butterworth_q, 6);
  const double k = std::pow(10.0, 0.3);
  EXPECT_EQ(g.b0, k * c.b0);
  EXPECT_EQ(g.b1, k * c.b1);
  EXPECT_EQ(g.b2, k * c.b2);
  EXPECT_EQ(g.a1, c.a1);
  EXPECT_EQ(g.a2, c.a2);
}

// The allpass's b2 is G (1 + alpha) / a0, b0 and b1 are G times a2 and a1 in
// exact arithmetic. Evaluated in the written order they can each miss by one
// ulp (b2 misses G in about one case in ten here), so that is the bound.
TEST(BiqQ, AllpassNumeratorIsTheGainTimesTheMirroredDenominator) {
  for (const double sr : {8000.0, 48000.0, 192000.0}) {
    for (double freq = 20; freq < 0.5 * sr && freq <= 20000; freq *= 1.31) {
      for (const double gain : {-24.0, -3.0, 0.0, 5.5, 18.0}) {
        SCOPED_TRACE(testing::Message() << sr << " " << freq << " " << gain);
        const biquad_coeffs c = design(sr, biquad_allpass, freq, 0.9, gain);
        const double G = std::pow(10.0, 0.05 * gain);
        EXPECT_LE(ulps_apart(c.b2, G), 1);
        EXPECT_LE(ulps_apart(c.b0, G * c.a2), 1);
        EXPECT_LE(ulps_apart(c.b1, G * c.a1), 1);
      }
    }
  }
}

// What each type promises, checked on the response of the designed section
// rather than on its formulas. The response is evaluated in double from the
// coefficients, so it carries their rounding: 1e-7 dB, and -200 dB for a
// zero of the transfer function.
struct promise {
  double freq;  // Hz; 0 and sr/2 are the band ends
  double want_db;
};

struct response_case {
  std::int16_t type;
  double f0;
  double q;
  double gain_db;
  std::vector<promise> promises;
};

constexpr double zero_db = -400;  // stands for "a zero of H"
constexpr double nyquist = -1;    // stands for sr/2

TEST(BiqQ, ResponseKeepsWhatEachTypePromises) {
  const double corner_db = db(butterworth_q);  // -3.0103 dB
  const std::vector<response_case> cases = {
      {biquad_lowpass, 1000, butterworth_q, 0,
       {{0, 0}, {1000, corner_db}, {nyquist, zero_db}}},
      {biquad_lowpass, 5000, butterworth_q, -6,
       {{0, -6}, {5000, corner_db - 6}, {nyquist, zero_db}}},
      {biquad_highpass, 200, butterworth_q, 0,
       {{0, zero_db}, {200, corner_db}, {nyquist, 0}}},
      {biquad_highpass, 50, butterworth_q, 4,
       {{0, zero_db}, {50, corner_db + 4}, {nyquist, 4}}},
      {biquad_bandpass, 1000, 3, 0, {{0, zero_db}, {1000, 0}, {nyquist, zero_db}}},
      {biquad_bandpass, 3000, 0.5, -10,
       {{0, zero_db}, {3000, -10}, {nyquist, zero_db}}},
      {biquad_notch, 1000, 5, 0, {{0, 0}, {1000, zero_db}, {nyquist, 0}}},
      {biquad_notch, 60, 2, 3, {{0, 3}, {60, zero_db}, {nyquist, 3}}},
      {biquad_peak, 1000, 3, 12, {{0, 0}, {1000, 12}, {nyquist, 0}}},
      {biquad_peak, 400, 0.7, -9, {{0, 0}, {400, -9}, {nyquist, 0}}},
      {biquad_lowshelf, 200, 1, -12, {{0, -12}, {200, -6}, {nyquist, 0}}},
      {biquad_lowshelf, 150, 0.7, 15, {{0, 15}, {150, 7.5}, {nyquist, 0}}},
      {biquad_highshelf, 8000, 1, 6, {{0, 0}, {8000, 3}, {nyquist, 6}}},
      {biquad_highshelf, 3000, 0.7, -20, {{0, 0}, {3000, -10}, {nyquist, -20}}},
      {biquad_resonant, 2000, 10, 0,
       {{0, zero_db}, {2000, db(10)}, {nyquist, zero_db}}},
      {biquad_resonant, 700, 0.5, 6,
       {{0, zero_db}, {700, db(0.5) + 6}, {nyquist, zero_db}}},
      {biquad_allpass, 1000, butterworth_q, 0,
       {{0, 0}, {100, 0}, {1000, 0}, {7000, 0}, {nyquist, 0}}},
      {biquad_allpass, 9000, 4, -3,
       {{0, -3}, {3000, -3}, {9000, -3}, {12000, -3}, {nyquist, -3}}},
  };
  for (const double sr : {44100.0, 48000.0, 96000.0}) {
    for (const response_case& k : cases) {
      const biquad_coeffs c = design(sr, k.type, k.f0, k.q, k.gain_db);
      for (const promise& p : k.promises) {
        const double f = p.freq == nyquist ? 0.5 * sr : p.freq;
        SCOPED_TRACE(testing::Message() << "type " << k.type << " at " << k.f0
                                        << " Hz, " << sr << ": " << f << " Hz");
        const double got = db(magnitude(c, f, sr));
        if (p.want_db == zero_db) {
          EXPECT_LT(got, -200.0);
        } else {
          EXPECT_NEAR(got, p.want_db, 1e-7);
        }
      }
    }
  }
}

TEST(BiqQ, EverySectionIsStableFrom8To384kHz) {
  const double rates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                          88200, 96000, 176400, 192000, 352800, 384000};
  const double freqs[] = {20,   30,   50,    100,   200,   500,   1000, 2000,
                          4000, 5000, 8000,  10000, 12000, 15000, 18000,
                          19000, 20000};
  const double fractions_of_sr[] = {0.45, 0.49, 0.499, 0.5, 0.75, 1.0, 1.5};
  const double qs[] = {0.001, 0.1, 0.5, butterworth_q, 1, 3, 10, 20, 100};
  const double gains[] = {-60, -20, -6, 0, 6, 20, 40};
  for (const double sr : rates) {
    std::vector<double> fs(std::begin(freqs), std::end(freqs));
    for (const double r : fractions_of_sr) fs.push_back(r * sr);
    for (std::int16_t type = biquad_bypass; type <= biquad_dcremove; ++type) {
      for (const double f : fs) {
        for (const double q : qs) {
          for (const double g : gains) {
            const biquad_coeffs c = design(sr, type, f, q, g);
            const bool finite = std::isfinite(c.b0) && std::isfinite(c.b1) &&
                                std::isfinite(c.b2) && std::isfinite(c.a1) &&
                                std::isfinite(c.a2);
            ASSERT_TRUE(finite && stable(c))
                << "type " << type << " " << f << " Hz Q " << q << " " << g
                << " dB at " << sr << ": a1 " << c.a1 << " a2 " << c.a2;
          }
        }
      }
    }
  }
}

// From sr/2 up the formulas would give a negative alpha and poles outside
// the unit circle (the filter bank accepts 20 kHz, the envelope follower
// 5 kHz, at any host rate). The section becomes the gain its response tends
// to as the frequency rises to sr/2.
TEST(BiqQ, FrequencyFromHalfTheRateBecomesTheBandEdgeGain) {
  struct edge {
    std::int16_t type;
    bool follows_gain;  // else 1 or 0 regardless of the gain
    double flat;
  };
  const edge edges[] = {
      {biquad_lowpass, true, 0},    {biquad_highpass, false, 0},
      {biquad_bandpass, false, 0},  {biquad_notch, true, 0},
      {biquad_peak, false, 1},      {biquad_lowshelf, true, 0},
      {biquad_highshelf, false, 1}, {biquad_resonant, false, 0},
      {biquad_allpass, true, 0},
  };
  const double at[][2] = {// sample rate, frequency
                          {40000, 20000}, {32000, 16000}, {32000, 20000},
                          {8000, 5000},   {8000, 20000},  {22050, 20000}};
  for (const edge& e : edges) {
    for (const auto& a : at) {
      for (const double gain : {-12.0, 0.0, 7.5}) {
        SCOPED_TRACE(testing::Message() << "type " << e.type << " " << a[1]
                                        << " Hz at " << a[0] << ", " << gain);
        const double want =
            e.follows_gain ? std::pow(10.0, 0.05 * gain) : e.flat;
        expect_section(design(a[0], e.type, a[1], 0.7, gain),
                       {want, 0.0, 0.0, 0.0, 0.0});
      }
    }
  }
}

// The band-edge section continues the response of the designs just below
// sr/2, so sweeping a frequency across it changes the sound only slightly.
TEST(BiqQ, BandEdgeSectionContinuesTheResponseBelowIt) {
  const double sr = 32000;
  for (std::int16_t type = biquad_lowpass; type <= biquad_allpass; ++type) {
    for (const double gain : {-6.0, 0.0, 6.0}) {
      const biquad_coeffs below = design(sr, type, 0.4999 * sr, 0.7, gain);
      const biquad_coeffs edge = design(sr, type, 0.5 * sr, 0.7, gain);
      for (const double f : {100.0, 1000.0, 4000.0, 8000.0}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " " << gain
                                        << " dB at " << f << " Hz");
        EXPECT_NEAR(magnitude(below, f, sr), magnitude(edge, f, sr), 1e-3);
      }
    }
  }
}

}  // namespace
