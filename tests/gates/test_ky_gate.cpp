// ky.gate~ against the independent model, sample by sample, and in its
// patcher: the low-pass on the envelope, attributes, dump, texts.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/family/checks.h"
#include "gates/gate_checks.h"
#include "gates/gate_model.h"
#include "gates/gate_object.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using gatemodel::Settings;

TEST(KyGate, AgainstTheModel) {
  struct Case {
    const char* what;
    Settings st;
    double sr = 48000;
    long vs = 64;
  } cases[] = {
      {"defaults", {}},
      {"threshold -35, floor -20", {{"thresh", -35}, {"att", -20}}},
      {"smooth", {{"thresh", -40}, {"mode", 1}, {"attack", 2}, {"release", 40}}},
      {"hard", {{"thresh", -40}, {"mode", 2}, {"attack", 1}, {"release", 30}}},
      {"smooth hard, hold 0", {{"thresh", -40}, {"mode", 3}, {"hold", 0}, {"release", 60}}},
      {"a long hold", {{"thresh", -35}, {"hold", 300}, {"release", 20}}},
      {"dry/wet 30, post gain -6", {{"thresh", -35}, {"mix", 30}, {"postgain", -6}}},
      {"bypass", {{"thresh", -35}, {"bypass", 1}}},
      {"key", {{"thresh", -45}, {"key", 1}}},
      {"44.1 kHz, vector 100", {{"thresh", -35}, {"mode", 1}}, 44100, 100},
      {"96 kHz", {{"thresh", -35}, {"release", 50}}, 96000, 64},
  };
  // One signal channel and one key channel.
  std::vector<gatechecks::ModelCase> one;
  for (const Case& c : cases) one.push_back({c.what, c.st, c.sr, c.vs, 1, 1});
  gatechecks::expect_model(gatemodel::kKyGate, one, [](const auto&... a) { return gatemodel::model(a...); });
}

// One sample of amplitude v after silence: the level is 0.4·v, the filtered
// level 0.4·v·0.05233595624294385 (1 − lp_coef of it). A click opens the
// gate only when that reaches the threshold, where mcs.ky.gate~ opens at 0.4·v.
TEST(KyGate, AClickPassesTheLowPassBeforeTheComparison) {
  const double T = 0.0008413951416451947;
  for (const char* cls : {"ky.gate~", "mcs.ky.gate~"}) {
    SCOPED_TRACE(cls);
    auto obj = make(std::string(cls) + " @hold 0");
    obj->dsp_start(48000, 1, {1});
    const auto* x = obj->as<gate_object>();
    const double v = 0.01;  // 0.4·v is over T, 0.4·v·0.0523 under it
    obj->in(0, 0)[0] = v;
    obj->run();
    const bool lp = std::string(cls) == "ky.gate~";
    if (lp) {
      EXPECT_EQ(x->gs.level, v + ((0.0 - v) * 3.0) / 5.0);
      EXPECT_NEAR(x->env_lp, 0.4 * v * 0.05233595624294385, 1e-17);
      EXPECT_LT(x->env_lp, T);
      EXPECT_LT(x->gs.gain, 0.001 + 1e-12);  // still closed
    } else {
      EXPECT_GT(x->gs.gain, 0.01);  // opening
    }
  }
}

// A steady tone at exactly the threshold's level: the filtered level
// approaches from below and opens the gate only once it reaches it.
TEST(KyGate, ASteadyLevelOpensOnceTheFilteredLevelReachesIt) {
  auto obj = make("ky.gate~ @hold 0");
  obj->dsp_start(48000, 1, {1});
  const auto* x = obj->as<gate_object>();
  const double T = x->gate.thresh_lin;
  long opened = -1;
  for (long i = 0; i < 2000 && opened < 0; ++i) {
    obj->in(0, 0)[0] = T * 4.0;  // a DC well above: the filtered level crosses T on its way up
    const double before = x->env_lp;
    obj->run();
    if (x->gs.gain > 0.001 + 1e-12) {
      opened = i;
      EXPECT_LT(before, T);
      EXPECT_GE(x->env_lp, T);
    }
  }
  EXPECT_GT(opened, 0);
}

TEST(KyGate, AttributesDumpAndTexts) {
  auto obj = make("ky.gate~ g1");
  family::expect_attributes(*obj,
                            {"thresh", "att", "attack", "hold", "release", "postgain", "mix", "mode", "bypass", "key",
                             "meter"},
                            10.0, "dry/wet");
  family::expect_dumps(*obj, 10,
                       "dump thresh -60. , att -60. , attack 5. , hold 10. , release 230. , postgain 0. , mix 100. , "
                       "mode 0 , bypass 0 , key 0 ,");
  family::expect_texts(*obj, {"Signal input", "Key in", "(signal) gated input", "dump Result"},
                       "ky.gate~ -> V2.1.1 2022");
  const auto info = tavik::describe("ky.gate~");
  ASSERT_TRUE(info);
  size_t versions = 0;
  for (const auto& m : info->messages) versions += m.name == "version";
  EXPECT_EQ(versions, 1u);
  // The attack clip is 10 ms from creation, 1000 ms from DSP start on.
  obj->set("attack", {fl(20)});
  EXPECT_EQ(obj->get_float("attack"), 10.0);
  obj->dsp_start(48000, 64, {1});
  obj->set("attack", {fl(500)});
  EXPECT_EQ(obj->get_float("attack"), 500.0);
  // A DSP start clears the filtered level.
  obj->as<gate_object>()->env_lp = 0.5;
  obj->dsp_start(48000, 64, {1});
  EXPECT_EQ(obj->as<gate_object>()->env_lp, 0.0);
  // The metered and the plain loop give the same audio.
  auto plain = make("ky.gate~ @thresh -35 @mode 3");
  auto metered = make("ky.gate~ @thresh -35 @mode 3 @meter 1");
  plain->dsp_start(48000, 64, {1});
  metered->dsp_start(48000, 64, {1});
  const Chans sig = gatemodel::bursts(1, 64 * 100, 0.3);
  EXPECT_EQ(plain->process({sig}, 64 * 100), metered->process({sig}, 64 * 100));
}

}  // namespace
