// mcs.ky.lim~ as a patcher uses it: the multichannel compressor's signal path
// with the limiter's values, bit for bit against the family's model, its
// lookahead of 10 samples down to the smallest blocks, its dump and texts, and
// a drum file through tavik-host.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "compressors/comp_object.h"

namespace {

using namespace family;

TEST(McsKyLim, SignalPathMatchesTheModelBitForBit) {
  expect_model(kMcsKyLim, family_cases(kMcsKyLim));
  expect_model(kMcsKyLim,
               {
                   {"-6 dB, auto, 10 ms", {{"thresh", -6}, {"auto", 1}, {"attack", 10}}, 2, 0, 48000, 64},
                   {"blksize 11, lookahead", {{"thresh", -20}, {"lookahead", 1}}, 2, 0, 48000, 11},
                   {"-20 dB smooth, wider key", {{"thresh", -20}, {"mode", 1}, {"key", 1}}, 2, 5, 44100, 64},
               });
}

// +6 dBFS gets −5.94 dB from the curve, and the safety stage then holds the
// wet output at −0.5 dBFS.
TEST(McsKyLim, SteadyPlus6dBFS) {
  auto obj = make("mcs.ky.lim~");
  obj->dsp_start(48000, 64, {1});
  const double v = std::pow(10.0, 6.0 / 20.0);
  Chans square(1, std::vector<double>(64 * 250));  // past the 230 ms fade-in of the gain
  for (size_t i = 0; i < square[0].size(); ++i) square[0][i] = (i / 32) % 2 ? v : -v;
  const Chans out = obj->process({square}, square[0].size());
  EXPECT_NEAR(20 * std::log10(obj->as<comp_object>()->gs.gain), -5.94, 1e-9);
  EXPECT_NEAR(peak(out, 64 * 200), 0.9440608762859234, 1e-12);
}

TEST(McsKyLim, StepReachesTwoThirdsThenEightNinths) {
  auto obj = make("mcs.ky.lim~");
  obj->dsp_start(48000, 64, {1});
  const double* env = obj->as<comp_object>()->det.env;
  obj->in(0, 0)[0] = 0.75;
  obj->run(1);
  EXPECT_EQ(env[0], 0.5);
  obj->run(1);
  EXPECT_DOUBLE_EQ(env[0], 8 * 0.75 / 9);
}

// Every 40 ms of metered audio (one vector at 1600 Hz) the box and the panel
// get the compressor colour of the gain.
TEST(McsKyLim, MeterShowsTheGain) {
  auto obj = make("mcs.ky.lim~ @thresh -20 @meter 1");
  obj->dsp_start(1600, 64, {1});
  double* in = obj->in(0, 0);
  for (int i = 0; i < 64; ++i) in[i] = 0.9;
  for (int v = 0; v < 10; ++v) obj->run();
  const double g = obj->as<comp_object>()->gs.gain;
  ASSERT_LT(g, 0.5);
  const auto msgs = obj->messages();
  const auto& m = msgs.back();
  EXPECT_EQ(m.selector, "meter");
  ASSERT_EQ(m.atoms.size(), 5u);
  EXPECT_EQ(atom_getfloat(&m.atoms[1]), 1.0);
  EXPECT_EQ(atom_getfloat(&m.atoms[2]), std::min(1.0, 2 * std::pow(g, 1.5)));
  EXPECT_EQ(obj->box_colors().back().color.red, 1.0);
}

TEST(McsKyLim, LookaheadDelaysBy10SamplesDownToTheSmallestBlocks) {
  expect_lookahead_delay("mcs.ky.lim~", 10, {{64, 64}, {11, 11}, {10, 10}, {8, 8}, {1, 1}, {64, 32}, {16, 100}});
  for (const long nsig : {1L, 3L, 9L}) expect_lookahead_switch("mcs.ky.lim~", 10, nsig, {{64, 64}, {1, 1}, {8, 8}, {16, 100}});
}

TEST(McsKyLim, DumpHasNoRatio) {
  auto obj = make("mcs.ky.lim~ l1 @mode 7");
  expect_dumps(*obj, 11,
               "dump thresh 0. , attack 0.041666666666666664 , release 230. , postgain 0. , auto 0 , mix 100. , "
               "mode 3 , bypass 0 , hoa 0 , key 0 , lookahead 0 ,");
  EXPECT_EQ(obj->messages().back().text().find("ratio"), std::string::npos);
  EXPECT_EQ(obj->get_long("mode"), 3);
  // The ratio stays at 100 whatever is sent.
  EXPECT_FALSE(obj->set("ratio", {fl(4)}));
  obj->send("ratio 4");
  EXPECT_EQ(obj->as<comp_object>()->cs.ratio, 100.0);
  // Every setter from "attack" on writes one slot lower than the compressor's.
  obj->set("attack", {fl(12.5)});
  obj->set("lookahead", {fl(1)});
  obj->send("listdump");
  const auto atoms = obj->messages().back().atoms;
  EXPECT_EQ(atom_getfloat(&atoms[4]), 12.5);
  EXPECT_EQ(atom_getlong(&atoms[31]), 1);
}

TEST(McsKyLim, AttributesAndTexts) {
  auto obj = make("mcs.ky.lim~");
  expect_attributes(*obj, {"thresh", "attack", "release", "postgain", "auto", "mix", "mode", "bypass", "hoa", "key",
                           "lookahead", "meter"});
  expect_texts(*obj,
               {"(multi-channel signal) input", "(multi-channel signal) Key in", "(multi-channel signal) output",
                "dump Result"},
               "mcs.ky.lim~ -> V3.5.1 2022");
}

// "hoa" picks the perform routine at the next DSP start: a loud second channel
// drives the gain of both until then.
TEST(McsKyLim, HoaActsAtTheNextDspStart) {
  auto obj = make("mcs.ky.lim~ @thresh -30");
  obj->dsp_start(48000, 64, {2});
  const size_t frames = 64 * 300;  // past the 230 ms fade-in of the gain
  Chans sig(2, std::vector<double>(frames, 0.01));
  sig[1] = signal(1, frames, 0.9)[0];
  obj->send("hoa 1");
  Chans out = obj->process({sig}, frames);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);
  obj->dsp_start(48000, 64, {2});
  out = obj->process({sig}, frames);
  EXPECT_NEAR(out[0][frames - 1], 0.01, 1e-9);
}

TEST(McsKyLim, Mends) {
  expect_no_boost_on_longer_ramp("mcs.ky.lim~ @thresh -40 @mode 1 @attack 100 @release 2000", "attack 900");
  expect_recovery_from_nonfinite({"mcs.ky.lim~", "mcs.ky.lim~ @thresh -20 @hoa 1", "mcs.ky.lim~ @lookahead 1"});
  // A key inlet with more channels than the signal inlet is followed wholly.
  auto obj = make("mcs.ky.lim~ @thresh -30 @key 1");
  obj->dsp_start(48000, 64, {2, 6});
  const size_t frames = 64 * 200;
  Chans sig(2, std::vector<double>(frames, 0.01));
  Chans key(6, std::vector<double>(frames, 0.0));
  key[5] = signal(1, frames, 0.9)[0];
  const Chans out = obj->process({sig, key}, frames);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);
}

// Two channels of drum-like hits, well above full scale at their peaks.
void write_drums(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  std::vector<double> frames(48000 * 2);
  for (size_t i = 0; i < 48000; ++i) {
    const double t = static_cast<double>(i % 12000) / 48000.0;
    const double hit = 1.6 * std::exp(-t * 30.0);
    frames[2 * i] = hit * std::sin(2 * M_PI * 90.0 * t);
    frames[2 * i + 1] = hit * std::sin(2 * M_PI * 140.0 * t + 1.0);
  }
  sf_writef_double(f, frames.data(), 48000);
  sf_close(f);
}

TEST(McsKyLim, RunnerLimitsADrumFile) {
  const std::string in = temp_file("drums.wav"), lim = temp_file("lim.wav");
  write_drums(in);
  const std::string text = run_host("--in " + in + " --out " + lim + " 'mcs.ky.lim~ @thresh -6 @lookahead 1'");
  EXPECT_NE(text.find("out ch 2"), std::string::npos) << text;
  SF_INFO info{};
  SNDFILE* f = sf_open(lim.c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  ASSERT_EQ(info.channels, 2);
  std::vector<double> out(static_cast<size_t>(info.frames) * 2);
  sf_readf_double(f, out.data(), info.frames);
  sf_close(f);
  double top = 0;
  for (double s : out) top = std::max(top, std::fabs(s));
  EXPECT_LE(top, 0.9440608762859234 + 1e-15);  // the hits reach +4 dBFS going in
  EXPECT_GT(top, 0.2);
  std::remove(in.c_str());
  std::remove(lim.c_str());
}

}  // namespace
