// ky.comp~, the one-signal compressor, as a patcher uses it: the signal path
// bit for bit against the family's model, its own start at unity gain, the key
// inlet, bypass inside a metered vector, its attributes, dump and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"

namespace {

using namespace family;

TEST(KyComp, SignalPathMatchesTheModelBitForBit) { expect_model(kKyComp, family_cases(kKyComp)); }

TEST(KyComp, InPlaceBuffersGiveTheSameOutput) {
  const Settings st = {{"thresh", -24}, {"ratio", 5}, {"lookahead", 1}};
  auto obj = make(box(kKyComp, st));
  obj->set_inplace(true);
  obj->dsp_start(48000, 64, {1});
  const size_t frames = 64 * 100;
  const Chans sig = signal(1, frames, 0.9);
  const Chans got = obj->process({sig}, frames);
  const Chans want = model(kKyComp, st, 48000, 64, sig, Chans(1, std::vector<double>(frames, 0.0)));
  for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[0][i], want[0][i]) << i;
}

// With the defaults the gain starts at unity: after the 10 ms output smoothing
// the input passes, where mcs.ky.comp~ is still fading in over its release.
TEST(KyComp, NoFadeInThroughTheReleaseAfterDspStart) {
  const size_t frames = 64 * 150;  // 200 ms
  const Chans sig = signal(1, frames, 0.5);
  auto one = make("ky.comp~");
  auto multi = make("mcs.ky.comp~");
  for (int start = 0; start < 2; ++start) {  // at creation and again at a second DSP start
    one->dsp_start(48000, 64, {1});
    multi->dsp_start(48000, 64, {1});
    const Chans a = one->process({sig}, frames);
    const Chans b = multi->process({sig}, frames);
    const size_t i = frames - 1;
    EXPECT_NEAR(a[0][i], sig[0][i], 1e-9 * std::fabs(sig[0][i]) + 1e-12) << start;
    EXPECT_LT(std::fabs(b[0][i]), 0.9 * std::fabs(sig[0][i])) << start;
  }
}

TEST(KyComp, KeyInletDrivesTheDetector) {
  struct Case {
    const char* what;
    long key_chans;  // 0: nothing connected to the key inlet
    double key_amp;
    bool pressed;
  };
  for (Case c : {Case{"loud key", 1, 0.9, true}, Case{"key inlet not connected", 0, 0.0, false}}) {
    SCOPED_TRACE(c.what);
    auto obj = make("ky.comp~ @thresh -30 @ratio 10 @key 1");
    obj->dsp_start(48000, 64, {1, c.key_chans});
    const size_t frames = 64 * 200;
    Chans sig(1, std::vector<double>(frames, 0.01));
    const Chans out = obj->process({sig, signal(1, frames, c.key_amp)}, frames);
    if (c.pressed) EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);
    else EXPECT_NEAR(out[0][frames - 1], 0.01, 1e-9);
  }
}

TEST(KyComp, LookaheadDelaysBy17SamplesProcessedOrBypassed) {
  expect_lookahead_delay("ky.comp~", 17, {{64, 64}, {17, 17}, {8, 8}, {64, 32}, {16, 100}});
  expect_lookahead_switch("ky.comp~", 17, 1, {{64, 64}, {8, 8}, {16, 100}});
}

// The metered loop reads "bypass" at every sample. The meter's update at the
// 32nd sample of the first vector (40 ms at 800 Hz) switches it on: the
// samples before are processed, the rest is the input, each at its own index.
TEST(KyComp, BypassSwitchedInsideAMeteredVector) {
  auto obj = make("ky.comp~ @thresh -30 @ratio 10 @meter 1");
  obj->dsp_start(800, 64, {1});
  double* in = obj->in(0, 0);
  for (int i = 0; i < 64; ++i) in[i] = 0.5;
  bool switched = false;
  tavik::Host::get().on_event([&](const standin::Event& e) {
    if (e.kind == standin::Event::outlet_message && !switched) {
      switched = true;
      t_atom on;
      atom_setlong(&on, 1);
      obj->set("bypass", {on});
    }
  });
  obj->run();
  tavik::Host::get().on_event(nullptr);
  ASSERT_TRUE(switched);
  const double* out = obj->out(0, 0);
  for (int i = 0; i < 31; ++i) EXPECT_LT(out[i], 0.5) << i;
  for (int i = 31; i < 64; ++i) EXPECT_EQ(out[i], 0.5) << i;
}

TEST(KyComp, Mends) {
  expect_no_boost_on_longer_ramp("ky.comp~ @thresh -40 @ratio 10 @mode 1 @attack 100 @release 2000", "attack 900");
  expect_recovery_from_nonfinite({"ky.comp~", "ky.comp~ @thresh -20 @ratio 4 @lookahead 1"});
}

TEST(KyComp, AttributesDumpAndTexts) {
  auto obj = make("ky.comp~ k1");
  expect_attributes(*obj,
                    {"thresh", "ratio", "attack", "release", "postgain", "auto", "mix", "mode", "bypass", "key",
                     "lookahead", "meter"},
                    900.0, "dry/wet");

  expect_dumps(*obj, 11,
               "dump thresh 0. , ratio 1. , attack 0.041666666666666664 , release 230. , postgain 0. , auto 0 , "
               "mix 100. , mode 0 , bypass 0 , key 0 , lookahead 0 ,");
  obj->set("lookahead", {fl(1)});
  obj->send("maxdump");
  EXPECT_NE(obj->messages().back().text().find("; k1 lookahead 1"), std::string::npos);

  expect_texts(*obj, {"Signal input", "Key in", "(signal) comp Result", "dump Result"}, "ky.comp~ -> V3.4.1 2022");
  EXPECT_FALSE(obj->instance()->cls->find_method("multichanneloutputs"));
  EXPECT_FALSE(obj->instance()->cls->find_method("inputchanged"));
}

// A file through tavik-host: one second of a loud tone, then one of a quiet
// one. At −20 dB and ratio 4 the curve takes about 16 dB off the loud tone
// (−2 dBFS); the quiet one (−40 dBFS), once the release has run, comes out
// as it went in.
TEST(KyComp, RunnerCompresses) {
  const std::string in = temp_file("ky-comp-in.wav"), out = temp_file("ky-comp-out.wav");
  Chans sig(1, std::vector<double>(96000));
  for (size_t i = 0; i < sig[0].size(); ++i)
    sig[0][i] = (i < 48000 ? 0.8 : 0.01) * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
  write_wav(in, sig);
  const std::string text =
      run_host("--in " + in + " --out " + out + " --send maxdump 'ky.comp~ @thresh -20 @ratio 4'");
  EXPECT_NE(text.find("thresh -20. ; @thresh ratio 4."), std::string::npos) << text;
  EXPECT_NE(text.find("out ch 1"), std::string::npos) << text;
  const Chans got = read_wav(out);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), sig[0].size());
  auto slice = [](const Chans& c, size_t from, size_t to) {
    return Chans{std::vector<double>(c[0].begin() + from, c[0].begin() + to)};
  };
  EXPECT_LT(peak(slice(got, 12000, 48000)), 0.25 * peak(slice(sig, 12000, 48000)));  // more than 12 dB less
  for (size_t i = 72000; i < 96000; ++i) ASSERT_NEAR(got[0][i], sig[0][i], 1e-12) << i;
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
