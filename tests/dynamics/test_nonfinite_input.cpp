// Non-finite input in every dynamics class: a burst of not-a-number or
// infinite samples on the signal or the key counts as silence for the
// detectors. So no output after it is louder than with the burst's samples at
// 0; the output is that run's, bit for bit, everywhere but at the burst's own
// positions (behind the lookahead line where there is one), and finite from
// the first finite sample on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/engine/chain_engine.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/full_composition.h"
#include "dynamics/family/checks.h"

namespace {

using family::Chans;
using family::make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr long kBurst = 10;  // samples

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double finite_peak(const Chans& c) {
  double p = 0;
  for (const auto& ch : c)
    for (double s : ch)
      if (std::isfinite(s)) p = std::max(p, std::fabs(s));
  return p;
}

// Where a class gets the burst and how far behind the input its dry path
// runs (its lookahead distance; 0 without a line).
struct Route {
  const char* box;
  bool key;  // the burst in the key (inlet 1), which the box makes the detector follow
  long shift;
};

const Route kRoutes[] = {
    {"mcs.ky.lim~ @auto 1 @thresh -48 @lookahead 1", false, 10},
    {"mcs.ky.lim~ @auto 1 @thresh -48 @hoa 1", false, 0},
    {"ky.lim~ @auto 1 @thresh -48 @lookahead 1", false, 10},
    {"mcs.ky.comp~ @auto 1 @thresh -48 @ratio 10 @lookahead 1", false, 17},
    {"mcs.ky.comp~ @auto 1 @thresh -48 @ratio 10 @hoa 1", false, 0},
    {"ky.comp~ @ratio 2", false, 0},
    {"ky.comp~ @auto 1 @thresh -48 @ratio 10 @lookahead 1", false, 17},
    {"mcs.ky.komp~ @thresh -48 @ratio 10 @lookahead 1", false, 17},
    {"mcs.ky.ecomp~ @eratio 3 @lookahead 1", false, 17},
    {"mcs.ky.ecomp~ @eratio 3 @cauto 1 @cthresh -40 @hoa 1", false, 0},
    {"ky.ecomp~ @eratio 3", false, 0},
    {"ky.ecomp~ @eratio 3 @cauto 1 @cthresh -40 @lookahead 1", false, 17},
    {"mcs.ky.leveler~", false, 0},
    {"mcs.ky.leveler~ @lookahead 1 @hoa 1", false, 10},
    {"mcs.ky.gate~ @thresh -20", false, 0},
    {"mcs.ky.gate~ @thresh -20 @hoa 1", false, 0},
    {"ky.gate~ @thresh -20", false, 0},
    {"mcs.ky.egate~ @ratio 3", false, 0},
    {"mcs.ky.egate~ @ratio 3 @hoa 1", false, 0},
    {"ky.egate~ @ratio 3", false, 0},
    // The key alone carries the burst.
    {"mcs.ky.lim~ @auto 1 @thresh -48 @key 1", true, 0},
    {"ky.lim~ @auto 1 @thresh -48 @key 1 @lookahead 1", true, 0},
    {"mcs.ky.comp~ @auto 1 @thresh -48 @ratio 10 @key 1", true, 0},
    {"ky.comp~ @auto 1 @thresh -48 @ratio 10 @key 1", true, 0},
    {"ky.ecomp~ @eratio 3 @ekey 1", true, 0},
    {"ky.ecomp~ @eratio 3 @cauto 1 @cthresh -40 @ckey 1", true, 0},
    {"mcs.ky.gate~ @thresh -20 @key 1", true, 0},
    {"ky.gate~ @thresh -20 @key 1", true, 0},
    {"mcs.ky.egate~ @ratio 3 @key 1", true, 0},
    {"ky.egate~ @ratio 3 @key 1", true, 0},
};

// A sine at 0.5 on every channel of every signal inlet, the key a little
// louder, so that a key that is followed is heard.
std::vector<Chans> tone_inputs(const tavik::Object& obj, long frames) {
  std::vector<Chans> in;
  for (int inlet = 0; inlet < static_cast<int>(obj.instance()->nsignals); ++inlet) {
    Chans c(static_cast<size_t>(obj.in_chans(inlet)), std::vector<double>(static_cast<size_t>(frames)));
    for (size_t ch = 0; ch < c.size(); ++ch)
      for (long i = 0; i < frames; ++i)
        c[ch][static_cast<size_t>(i)] = (inlet ? 0.7 : 0.5) * std::sin(2 * M_PI * (441.0 + 60.0 * ch) * i / 48000.0);
    in.push_back(c);
  }
  return in;
}

TEST(NonFiniteInput, ABurstIsSilenceToEveryDetectorOfEveryClass) {
  for (const Route& r : kRoutes)
    for (const long vs : {1L, 64L, 512L, 4096L})
      for (const double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(std::string(r.box) + (r.key ? " (key)" : "") + ", vector " + std::to_string(vs) + ", " +
                     std::to_string(bad));
        const bool mcs = std::string(r.box).rfind("mcs.", 0) == 0;
        auto plain = make(r.box), burst = make(r.box), zeroed = make(r.box);
        ASSERT_TRUE(plain && burst && zeroed);
        const long inlets = plain->instance()->nsignals;
        ASSERT_TRUE(!r.key || inlets > 1);
        const std::vector<long> chans(static_cast<size_t>(inlets), mcs ? 2 : 1);
        for (auto* o : {plain.get(), burst.get(), zeroed.get()}) o->dsp_start(48000, vs, chans);

        // A quarter second at least and four vectors; the burst starts off
        // the vector's edges where the vector allows it.
        const long frames = std::max(4 * vs, 12000L);
        const long at = frames / 2 + vs / 3 + 5;
        const std::vector<Chans> in = tone_inputs(*plain, frames);
        std::vector<Chans> with_burst = in, with_zeros = in;
        const size_t target = r.key ? 1 : 0;
        for (long i = at; i < at + kBurst; ++i) {
          with_burst[target][0][static_cast<size_t>(i)] = bad;
          with_zeros[target][0][static_cast<size_t>(i)] = 0.0;
        }
        const Chans want_peak = plain->process(in, static_cast<size_t>(frames));
        const Chans got = burst->process(with_burst, static_cast<size_t>(frames));
        const Chans want = zeroed->process(with_zeros, static_cast<size_t>(frames));

        ASSERT_EQ(got.size(), want.size());
        for (size_t c = 0; c < got.size(); ++c)
          for (long i = 0; i < frames; ++i) {
            const double g = got[c][static_cast<size_t>(i)], w = want[c][static_cast<size_t>(i)];
            // The dry path may carry a burst sample where it comes out.
            const bool own = !r.key && c == 0 && i >= at + r.shift && i < at + r.shift + kBurst;
            if (own && !std::isfinite(g)) continue;
            ASSERT_TRUE(std::isfinite(g)) << "channel " << c << " sample " << i << " (burst at " << at << ")";
            ASSERT_TRUE(same_bits(g, w)) << "channel " << c << " sample " << i << ": " << g << ", with zeros " << w;
          }
        EXPECT_LE(finite_peak(got), finite_peak(want_peak) * std::pow(10.0, 0.1 / 20.0));
      }
}

// The engine in each build of the lanes, with the compressor's output form
// (line, safety stage, gain compensation): the detector and the safety stage
// take a non-finite sample as 0 on every lane, and the lanes beside it are
// untouched.
std::vector<std::vector<double>> run_engine(long chans, chain_shape shape, long bad_chan, double bad) {
  constexpr long vs = 64, distance = 11, vectors = 12;
  full_obj o;
  o.autogain = 8.0;
  EXPECT_TRUE(peak_detector_alloc(&o.det, chans));
  EXPECT_TRUE(lookahead_alloc(&o.line, chans, vs, distance, kLineAhead));
  EXPECT_TRUE(safety_alloc(&o.safety, chans));
  o.coefs = {{0.02, 0.04, -0.8, -0.4, 0.1, 0.3}, {2, 0.95, 0.0, 0.999, 0.0}};
  o.os.postgain_lin = 1.0;
  o.os.wet = 1.0;
  o.os.smooth_coef = (441.0 - 2.0) / 441.0;
  std::vector<std::vector<double>> all(static_cast<size_t>(chans));
  std::vector<std::vector<double>> in(static_cast<size_t>(chans), std::vector<double>(vs)), out = in;
  std::vector<double*> ip(static_cast<size_t>(chans)), op(static_cast<size_t>(chans));
  for (long v = 0; v < vectors; ++v) {
    for (long ch = 0; ch < chans; ++ch) {
      for (long i = 0; i < vs; ++i) {
        const long n = v * vs + i;
        in[ch][i] = 0.6 * std::sin(0.05 * n + ch);
        if (ch == bad_chan && n >= 5 * vs + 20 && n < 5 * vs + 20 + kBurst) in[ch][i] = bad;
      }
      ip[ch] = in[ch].data();
      op[ch] = out[ch].data();
    }
    const chain_io io{ip.data(), chans, ip.data(), chans, op.data(), vs};
    full_chain(&o, io, {rise_compressor, 0.0}, shape);
    for (long ch = 0; ch < chans; ++ch) all[ch].insert(all[ch].end(), out[ch].begin(), out[ch].end());
  }
  peak_detector_free(&o.det);
  lookahead_free(&o.line);
  safety_free(&o.safety);
  return all;
}

TEST(NonFiniteInput, EveryBuildOfTheLanesTakesABurstAsSilence) {
  constexpr long burst_start = 5 * 64 + 20 + 11;  // where it leaves the line
  const lanes_forced held;
  for (const lane_build build : {lane_build::plain, lane_build::avx2, lane_build::avx512}) {
    lanes_widest = build;
    for (const chain_shape shape : {chain_shape::all, chain_shape::first})
      for (const long chans : {1L, 2L, 3L, 8L, 11L})
        for (const double bad : {kNaN, kInf, -kInf}) {
          SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", " + std::to_string(chans) +
                       " channels, " + (shape == chain_shape::all ? "all" : "first") + ", " + std::to_string(bad));
          const long bad_chan = chans / 2;
          const auto zeros = run_engine(chans, shape, bad_chan, 0.0);
          const auto got = run_engine(chans, shape, bad_chan, bad);
          for (long ch = 0; ch < chans; ++ch)
            for (size_t i = 0; i < got[ch].size(); ++i) {
              const long n = static_cast<long>(i);
              if (ch == bad_chan && n >= burst_start && n < burst_start + kBurst) {
                EXPECT_FALSE(std::isfinite(got[ch][i])) << ch << " " << i;
                continue;
              }
              ASSERT_TRUE(same_bits(got[ch][i], zeros[ch][i])) << "channel " << ch << " sample " << i;
            }
        }
  }
}

}  // namespace
