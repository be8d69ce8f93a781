// mcs.ky.gate~ against the independent model, sample by sample, and in its
// patcher: attributes, dump, texts, the meter, the mends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics/family/checks.h"
#include "gates/gate_checks.h"
#include "gates/gate_model.h"
#include "gates/gate_object.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using gatemodel::Settings;

using gatechecks::ModelCase;

void expect_model(const gatemodel::GateClass& cls, const std::vector<ModelCase>& cases) {
  gatechecks::expect_model(cls, cases, [](const auto&... a) { return gatemodel::model(a...); });
}

TEST(McsKyGate, AgainstTheModel) {
  expect_model(gatemodel::kMcsKyGate,
               {
                   {"defaults", {}},
                   {"one channel", {}, 48000, 64, 1},
                   {"threshold -30, floor -20", {{"thresh", -30}, {"att", -20}}},
                   {"smooth", {{"thresh", -40}, {"mode", 1}, {"attack", 2}, {"release", 40}}},
                   {"hard", {{"thresh", -40}, {"mode", 2}, {"attack", 1}, {"release", 30}}},
                   {"smooth hard", {{"thresh", -40}, {"mode", 3}, {"attack", 0.5}, {"release", 60}}},
                   {"mode 7 runs as 3", {{"thresh", -40}, {"mode", 7}, {"release", 60}}},
                   {"hold 0", {{"thresh", -35}, {"hold", 0}, {"release", 20}}},
                   {"a long hold", {{"thresh", -35}, {"hold", 300}, {"release", 20}}},
                   {"floor at -99", {{"thresh", -35}, {"att", -150}, {"release", 10}}},
                   {"dry/wet 30, post gain 6", {{"thresh", -35}, {"mix", 30}, {"postgain", 6}}},
                   {"dry/wet 0", {{"thresh", -35}, {"mix", 0}}},
                   {"bypass", {{"thresh", -35}, {"bypass", 1}}},
                   {"three channels, 44.1 kHz", {{"thresh", -35}, {"mode", 1}, {"attack", 5}}, 44100, 64, 3},
                   {"nine channels, 96 kHz, vector 100", {{"thresh", -35}, {"release", 50}}, 96000, 100, 9},
                   {"key with two channels", {{"thresh", -45}, {"key", 1}}, 48000, 64, 2, 2},
                   {"key wider than the signal", {{"thresh", -45}, {"key", 1}}, 48000, 64, 2, 5},
                   {"first channel", {{"thresh", -35}, {"hoa", 1}}, 48000, 64, 4},
                   {"first key channel", {{"thresh", -45}, {"hoa", 1}, {"key", 1}}, 48000, 64, 3, 2},
                   {"first key channel of none", {{"hoa", 1}, {"key", 1}}, 48000, 64, 2, 0},
                   {"attack 20 takes the clip's 10", {{"thresh", -35}, {"attack", 20}, {"mode", 3}}},
               });
}

// A level that reaches the linear threshold (0.0008413951416451947 at the
// defaults) opens the gate and starts a hold of 480 samples; the level
// falls below it at once, so after the hold the gate closes on the release
// ramp. A level one step lower never opens it. Vectors of one sample show
// the gain after each.
TEST(McsKyGate, ALevelAtTheThresholdOpensHolds480SamplesThenCloses) {
  const double T = 0.0008413951416451947;
  auto landing = [](double v) { return v + ((0.0 - v) * 3.0) / 5.0; };  // one rising detector step from 0
  double v = T / 0.4;
  while (landing(v) < T) v = std::nextafter(v, 1.0);
  while (landing(std::nextafter(v, 0.0)) >= T) v = std::nextafter(v, 0.0);
  EXPECT_EQ(landing(v), T);  // the click puts the level exactly on the threshold
  for (const double click : {v, std::nextafter(v, 0.0)}) {
    SCOPED_TRACE(click == v ? "at the threshold" : "just under");
    auto obj = make("mcs.ky.gate~");
    obj->dsp_start(48000, 1, {1});
    const auto* x = obj->as<gate_object>();
    std::vector<double> gains;
    for (int i = 0; i < 600; ++i) {
      obj->in(0, 0)[0] = i == 0 ? click : 0.0;
      obj->run();
      gains.push_back(x->gs.gain);
    }
    if (click != v) {
      for (double g : gains) ASSERT_LE(g, 0.001);
      continue;
    }
    EXPECT_EQ(gains[0], 1.0 + 0.9613457445916667 * (0.0 - 1.0));  // the first one-pole step
    for (int i = 1; i <= 480; ++i) ASSERT_GT(gains[i], gains[i - 1]) << i;
    // The release ramp of 11040 samples from where the gain stood.
    const double top = gains[480];
    const double step = (1.0 / 11040.0) * (top - 0.001);
    EXPECT_EQ(gains[481], (11040.0 - 1.0) * step + 0.001);
    for (int i = 482; i < 600; ++i) ASSERT_LT(gains[i], gains[i - 1]) << i;
  }
}

// Metered and plain loops give the same audio; the meter uses the gate law.
TEST(McsKyGate, MeteredAndPlainLoopsAgree) {
  for (const char* extra : {"", " @hoa 1", " @key 1"}) {
    SCOPED_TRACE(extra);
    const std::string box = std::string("mcs.ky.gate~ @thresh -35 @mode 1") + extra;
    auto plain = make(box);
    auto metered = make(box + " @meter 1");
    plain->dsp_start(48000, 64, {3, 2});
    metered->dsp_start(48000, 64, {3, 2});
    const size_t frames = 64 * 100;
    const Chans sig = gatemodel::bursts(3, frames, 0.3), key = gatemodel::bursts(2, frames, 0.2, 4);
    EXPECT_EQ(plain->process({sig, key}, frames), metered->process({sig, key}, frames));
    size_t meters = 0;
    for (const auto& m : metered->messages()) meters += m.selector == "meter";
    // Four panel messages when the meter was switched on, then one every
    // 40 ms, in the gate's law: green √gain at or below unity.
    EXPECT_EQ(meters, 4 + frames / 1920);
    const auto last = metered->messages().back();
    EXPECT_EQ(last.selector, "meter");
    EXPECT_EQ(atom_getfloat(&last.atoms[1]), 0.0);
  }
}

// The metered loop reads "bypass" and the hold at every sample: a setter
// that the meter's own message calls (at the 32nd sample: 40 ms at 800 Hz)
// acts from that sample's output (bypass) or the next sample's target (hold).
TEST(McsKyGate, MeteredLoopFollowsSettersCalledFromTheMeter) {
  struct Case {
    const char* what;
    const char* attr;
    double loud;  // the vector before: opens the gate and starts the hold, or not
  } cases[] = {{"bypass of a closed gate", "bypass", 0.0}, {"hold cut while it runs", "hold", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto obj = make("mcs.ky.gate~ @thresh -20 @hold 1000 @meter 1 @mode 2 @release 1");
    obj->dsp_start(800, 64, {1});
    auto* x = obj->as<gate_object>();
    double* in = obj->in(0, 0);
    std::fill(in, in + 64, c.loud);
    obj->run();
    std::fill(in, in + 64, 0.01);  // below the threshold
    obj->run();
    // Until the envelope has fallen under the threshold and the hold counts down.
    for (int v = 0; v < 100 && x->gs.level >= x->gate.thresh_lin; ++v) obj->run();
    ASSERT_GT(x->gate.hs.hold_count, c.loud > 0 ? 64 : -1);
    x->view.meter_count = 0;
    bool fired = false;
    tavik::Host::get().on_event([&](const standin::Event& e) {
      if (e.kind == standin::Event::outlet_message && !fired) {
        fired = true;
        obj->set(c.attr, {fl(std::string(c.attr) == "bypass" ? 1.0 : 0.0)});
      }
    });
    obj->run();
    tavik::Host::get().on_event(nullptr);
    ASSERT_TRUE(fired);
    const double* out = obj->out(0, 0);
    if (std::string(c.attr) == "bypass") {
      for (int i = 0; i < 31; ++i) EXPECT_LT(out[i], 0.001) << i;
      for (int i = 31; i < 64; ++i) EXPECT_EQ(out[i], 0.01) << i;
    } else {
      // Open while the hold ran, at the floor from the sample after the cut
      // (a one-pole of n 2 closes in one step).
      for (int i = 0; i < 32; ++i) EXPECT_NEAR(out[i], 0.01, 1e-12) << i;
      for (int i = 32; i < 64; ++i) EXPECT_NEAR(out[i], 0.01 * 0.001, 1e-15) << i;
      EXPECT_EQ(x->gate.hs.hold_count, 0);
    }
  }
}

TEST(McsKyGate, AttributesDumpAndTexts) {
  auto obj = make("mcs.ky.gate~ g1");
  family::expect_attributes(*obj,
                            {"thresh", "att", "attack", "hold", "release", "postgain", "mix", "mode", "bypass", "hoa",
                             "key", "meter"},
                            10.0, "dry/wet");
  family::expect_dumps(*obj, 11,
                       "dump thresh -60. , att -60. , attack 5. , hold 10. , release 230. , postgain 0. , mix 100. , "
                       "mode 0 , bypass 0 , hoa 0 , key 0 ,");
  family::expect_texts(*obj,
                       {"(multi-channel signal) input", "(multi-channel signal) Key in",
                        "(multi-channel signal) gated input", "dump Result"},
                       "mcs.ky.gate~ -> V2.2.1 2022");
  // "attack 20" through the attribute: the clip of a created object.
  obj->set("attack", {fl(20)});
  EXPECT_EQ(obj->get_float("attack"), 10.0);
  obj->send("mode 7");
  EXPECT_EQ(obj->get_long("mode"), 3);
  obj->set("thresh", {fl(-99.5)});
  EXPECT_NEAR(obj->as<gate_object>()->gate.time_scale, 5.841702145, 1e-12);
  // The DSP start keeps the attack clip at 10 ms.
  obj->dsp_start(96000, 64, {1});
  obj->set("attack", {fl(500)});
  EXPECT_EQ(obj->get_float("attack"), 10.0);
}

}  // namespace
