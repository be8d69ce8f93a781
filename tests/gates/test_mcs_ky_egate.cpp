// mcs.ky.egate~ against the independent model, sample by sample, and in its
// patcher: creation, the curve lists, attributes, dump, texts, the meter.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/family/checks.h"
#include "gates/egate_model.h"
#include "gates/gate_checks.h"
#include "gates/egate_object.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using gatemodel::Settings;

using gatechecks::ModelCase;

void expect_model(const gatemodel::GateClass& cls, const std::vector<ModelCase>& cases) {
  gatechecks::expect_model(cls, cases, [](const auto&... a) { return egatemodel::model(a...); });
}

TEST(McsKyEgate, AgainstTheModel) {
  expect_model(egatemodel::kMcsKyEgate,
               {
                   {"defaults: every target 1", {}},
                   {"one channel, ratio 0.5", {{"ratio", 0.5}}, 48000, 64, 1},
                   {"ratio 0.5, threshold -30", {{"ratio", 0.5}, {"thresh", -30}}},
                   {"ratio 0.2, floor -20", {{"ratio", 0.2}, {"thresh", -25}, {"att", -20}}},
                   {"upward, ratio 2: the roles swap", {{"ratio", 2}, {"thresh", -30}, {"attack", 3}, {"release", 80}}},
                   {"upward, ratio 3, smooth", {{"ratio", 3}, {"thresh", -40}, {"mode", 1}}},
                   {"smooth", {{"ratio", 0.5}, {"thresh", -30}, {"mode", 1}, {"attack", 2}, {"release", 40}}},
                   {"hard", {{"ratio", 0.4}, {"thresh", -30}, {"mode", 2}, {"attack", 1}, {"release", 30}}},
                   {"smooth hard", {{"ratio", 0.4}, {"thresh", -30}, {"mode", 3}, {"attack", 0.5}, {"release", 60}}},
                   {"mode 5 runs as smooth hard", {{"ratio", 0.4}, {"thresh", -30}, {"mode", 5}, {"release", 60}}},
                   {"hold 0", {{"ratio", 0.3}, {"thresh", -35}, {"hold", 0}, {"release", 20}}},
                   {"a long hold", {{"ratio", 0.3}, {"thresh", -35}, {"hold", 300}, {"release", 20}}},
                   {"dry/wet 30, post gain 6", {{"ratio", 0.5}, {"mix", 30}, {"postgain", 6}}},
                   {"bypass", {{"ratio", 0.5}, {"bypass", 1}}},
                   {"three channels, 44.1 kHz", {{"ratio", 0.5}, {"mode", 1}, {"attack", 5}}, 44100, 64, 3},
                   {"nine channels, 96 kHz, vector 100", {{"ratio", 0.5}, {"release", 50}}, 96000, 100, 9},
                   {"key with two channels", {{"ratio", 0.5}, {"thresh", -35}, {"key", 1}}, 48000, 64, 2, 2},
                   {"key wider than the signal", {{"ratio", 0.5}, {"thresh", -35}, {"key", 1}}, 48000, 64, 2, 5},
                   {"first channel", {{"ratio", 0.5}, {"hoa", 1}}, 48000, 64, 4},
                   {"first key channel", {{"ratio", 0.5}, {"hoa", 1}, {"key", 1}}, 48000, 64, 3, 2},
                   {"first key channel of none", {{"ratio", 0.5}, {"hoa", 1}, {"key", 1}}, 48000, 64, 2, 0},
               });
}

// Creation: the constructor's order leaves the rise side a one-pole of 240
// samples and the time scale of -20 dB; the threshold and ratio laws each
// send the three curve lists.
TEST(McsKyEgate, CreationCurveListsAndDump) {
  auto obj = make("mcs.ky.egate~");
  const auto* x = obj->as<egate_object>();
  EXPECT_EQ(x->es.attack_inv, 1.0 / 240.0);
  EXPECT_EQ(x->es.attack_coef, 238.0 / 240.0);
  EXPECT_NEAR(x->es.time_scale, 3.404468089, 1e-12);
  EXPECT_EQ(x->es.release_coef, 11040.0);
  EXPECT_EQ(x->es.hs.hold_len, 480);
  EXPECT_EQ(x->es.floor_db, -70.0);
  const auto msgs = obj->messages();
  ASSERT_EQ(msgs.size(), 6u);
  for (int k = 0; k < 6; k += 3) {
    EXPECT_EQ(msgs[k].text(), "list inFloor -70.");
    EXPECT_EQ(msgs[k + 1].text(), "list outFloor -70.");
    EXPECT_EQ(msgs[k + 2].text(), "list Att/Gain 0.");
  }
  family::expect_dumps(*obj, 12,
                       "dump thresh -20. , ratio 1. , att -50. , hold 10. , attack 5. , release 230. , postgain 0. , "
                       "mix 100. , mode 0 , bypass 0 , hoa 0 , key 0 ,");
  family::expect_texts(*obj,
                       {"(multi-channel signal) input", "(multi-channel signal) Key in",
                        "(multi-channel signal) output", "dump Result"},
                       "mcs.ky.egate~ -> V2.2.1 2022");
}

// Ratio 0.5: a = 25, knee 2.4, floor -45 dB; a level at -60 dBFS gets the
// floor gain 10^-1.25. Ratio 2: a = 100, +50 dB below the floor, and the
// attack time drives the falling side.
TEST(McsKyEgate, RatioHalfAndTwo) {
  auto obj = make("mcs.ky.egate~ @ratio 0.5");
  const auto* x = obj->as<egate_object>();
  auto m = obj->messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[m.size() - 3].text(), "list inFloor -45.");
  EXPECT_EQ(m[m.size() - 2].text(), "list outFloor -70.");
  EXPECT_EQ(m[m.size() - 1].text(), "list Att/Gain -25.");
  EXPECT_NEAR(x->es.knee, 2.4, 1e-12);
  EXPECT_NEAR(x->es.floor_gain, std::pow(10.0, -1.25), 1e-15);
  obj->dsp_start(48000, 64, {1});
  const double a60 = 0.001;  // -60 dBFS
  obj->process({Chans(1, std::vector<double>(64 * 200, a60))}, 64 * 200);
  EXPECT_NEAR(x->gs.gain, x->es.floor_gain, 1e-12);

  auto up = make("mcs.ky.egate~ @ratio 2 @attack 3 @release 80");
  const auto* u = up->as<egate_object>();
  m = up->messages();
  EXPECT_EQ(m.back().text(), "list Att/Gain 50.");
  EXPECT_NEAR(u->es.floor_gain, std::pow(10.0, 2.5), 1e-9);
  EXPECT_EQ(u->es.rise_time, 80.0);   // the release time rises
  EXPECT_EQ(u->es.fall_time, 3.0);    // the attack time falls
  EXPECT_EQ(up->get_float("attack"), 3.0);
  EXPECT_EQ(up->get_float("release"), 80.0);
}

// A click that puts the level just over the knee's upper edge, then silence:
// the level falls under the edge at the next sample, the target stays 1 for
// the 480 samples of the hold and then follows the curve down on the release
// side. A rise of n 2 reaches 1 at once; vectors of one sample show the gain
// after each.
TEST(McsKyEgate, HoldOf480SamplesThenRelease) {
  auto obj = make("mcs.ky.egate~ @ratio 0.5 @mode 2 @attack 0.01 @release 1");
  obj->dsp_start(48000, 1, {1});
  const auto* x = obj->as<egate_object>();
  const double click = x->es.knee_hi / 0.4 * 1.0001;  // one rising detector step from 0 lands at 0.4·click
  std::vector<double> gains;
  for (int i = 0; i < 600; ++i) {
    obj->in(0, 0)[0] = i == 0 ? click : 0.0;
    obj->run();
    gains.push_back(x->gs.gain);
  }
  for (int i = 0; i <= 480; ++i) ASSERT_EQ(gains[i], 1.0) << i;
  for (int i = 481; i < 600; ++i) ASSERT_LT(gains[i], gains[i - 1]) << i;
  EXPECT_EQ(x->es.hs.hold_count, 0);
}

// The attribute table: orders that skip -7, the meter not saved; the attack
// clip 2000/sr..1000 after a creation and ..10 after a DSP start; the mode
// stored as given.
TEST(McsKyEgate, AttributesClipsAndMode) {
  auto obj = make("mcs.ky.egate~");
  const char* names[] = {"thresh", "ratio", "att", "hold", "attack", "release", "postgain",
                         "mix",    "mode",  "bypass", "hoa", "key", "meter"};
  const long orders[] = {0, -1, -2, -3, -4, -5, -6, -8, -9, -10, -11, -12, -13};
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), std::size(names));
  for (size_t k = 0; k < attrs.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const standin::Attr& a = *attrs[k];
    EXPECT_STREQ(a.name->s_name, names[k]);
    EXPECT_EQ(atom_getlong(&a.find("order")->value[0]), orders[k]);
    EXPECT_EQ(a.find("save") != nullptr, k + 1 < attrs.size());
  }
  obj->set("attack", {fl(500)});
  EXPECT_EQ(obj->get_float("attack"), 500.0);
  obj->dsp_start(48000, 64, {1});
  obj->set("attack", {fl(500)});
  EXPECT_EQ(obj->get_float("attack"), 10.0);
  obj->send("mode 5");
  EXPECT_EQ(obj->get_long("mode"), 5);
}

// Metered and plain loops give the same audio; the meter uses the expander law.
TEST(McsKyEgate, MeteredAndPlainLoopsAgree) {
  for (const char* extra : {"", " @hoa 1", " @key 1"}) {
    SCOPED_TRACE(extra);
    const std::string box = std::string("mcs.ky.egate~ @ratio 0.5 @thresh -30 @mode 1") + extra;
    auto plain = make(box);
    auto metered = make(box + " @meter 1");
    plain->dsp_start(48000, 64, {3, 2});
    metered->dsp_start(48000, 64, {3, 2});
    const size_t frames = 64 * 100;
    const Chans sig = gatemodel::bursts(3, frames, 0.3), key = gatemodel::bursts(2, frames, 0.2, 4);
    EXPECT_EQ(plain->process({sig, key}, frames), metered->process({sig, key}, frames));
    size_t meters = 0;
    for (const auto& m : metered->messages()) meters += m.selector == "meter";
    EXPECT_EQ(meters, 4 + frames / 1920);
  }
}

// The metered loop follows the hold at every sample: a "hold 0" that the
// meter's own message calls (at the 32nd sample: 40 ms at 800 Hz) ends the
// running hold from the next sample's target on, not at the next vector.
TEST(McsKyEgate, MeteredLoopFollowsAHoldCutFromTheMeter) {
  auto obj = make("mcs.ky.egate~ @thresh -20 @ratio 0.5 @hold 1000 @meter 1 @mode 2 @release 1");
  obj->dsp_start(800, 64, {1});
  auto* x = obj->as<egate_object>();
  double* in = obj->in(0, 0);
  std::fill(in, in + 64, 0.0);
  for (int v = 0; v < 20; ++v) obj->run();  // the output smoothing settled, the gain at the floor
  // A click that puts the level just over the knee's upper edge: the hold
  // starts at the vector's first sample and the level falls under the edge.
  std::fill(in, in + 64, 0.01);
  in[0] = x->es.knee_hi / 0.4 * 1.0001;
  obj->run();
  in[0] = 0.01;
  ASSERT_EQ(x->es.hs.hold_count, 800 - 63);
  x->view.meter_count = 0;
  bool fired = false;
  tavik::Host::get().on_event([&](const standin::Event& e) {
    if (e.kind == standin::Event::outlet_message && !fired) {
      fired = true;
      obj->set("hold", {fl(0.0)});
    }
  });
  obj->run();
  tavik::Host::get().on_event(nullptr);
  ASSERT_TRUE(fired);
  const double* out = obj->out(0, 0);
  // Open while the hold ran; from the sample after the cut the curve's gain
  // (a one-pole of n 2 reaches it in one step).
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(out[i], 0.01, 1e-12) << i;
  for (int i = 32; i < 64; ++i) EXPECT_LT(out[i], 0.01 * (1 - 1e-6)) << i;
  EXPECT_EQ(x->es.hs.hold_count, 0);
}

}  // namespace
