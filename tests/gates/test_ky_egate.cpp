// ky.egate~ against the independent model, sample by sample, and in its
// patcher: its output association, attributes, dump, texts, the attack clip.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/family/checks.h"
#include "gates/egate_model.h"
#include "gates/egate_object.h"
#include "gates/gate_checks.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using gatemodel::Settings;

// Each case names a setting list that the object and egatemodel::model both receive. The output is
// compared sample by sample, so a change to either side's laws shows here first.
TEST(KyEgate, AgainstTheModel) {
  struct Case {
    const char* what;
    Settings st;
    // Cases that give only a description and settings run at 48 kHz with 64-sample vectors; only
    // the last two override these.
    double sr = 48000;
    long vs = 64;
  } cases[] = {
      {"defaults: every target 1", {}},
      {"ratio 0.5", {{"ratio", 0.5}}},
      {"ratio 0.2, threshold -30, floor -20", {{"ratio", 0.2}, {"thresh", -30}, {"att", -20}}},
      {"upward, ratio 2", {{"ratio", 2}, {"thresh", -30}, {"attack", 3}, {"release", 80}}},
      {"smooth", {{"ratio", 0.5}, {"thresh", -30}, {"mode", 1}, {"attack", 2}, {"release", 40}}},
      {"hard", {{"ratio", 0.4}, {"thresh", -30}, {"mode", 2}, {"attack", 1}, {"release", 30}}},
      {"mode 5 runs as smooth hard", {{"ratio", 0.4}, {"thresh", -30}, {"mode", 5}, {"hold", 0}}},
      {"attack 500 is kept", {{"ratio", 0.4}, {"thresh", -30}, {"attack", 500}}},
      {"a long hold", {{"ratio", 0.3}, {"thresh", -35}, {"hold", 300}, {"release", 20}}},
      {"dry/wet 30, post gain -6", {{"ratio", 0.5}, {"mix", 30}, {"postgain", -6}}},
      {"bypass", {{"ratio", 0.5}, {"bypass", 1}}},
      {"key", {{"ratio", 0.5}, {"thresh", -35}, {"key", 1}}},
      {"44.1 kHz, vector 100", {{"ratio", 0.5}, {"mode", 1}}, 44100, 100},
      {"96 kHz", {{"ratio", 0.5}, {"release", 50}}, 96000, 64},
  };
  // One signal channel and one key channel.
  std::vector<gatechecks::ModelCase> one;
  for (const Case& c : cases) one.push_back({c.what, c.st, c.sr, c.vs, 1, 1});
  // The generic lambda passes whatever arguments expect_model supplies straight to
  // egatemodel::model, so its parameter list is not fixed here.
  gatechecks::expect_model(egatemodel::kKyEgate, one, [](const auto&... a) { return egatemodel::model(a...); });
}

// The two classes differ in the association of the same gains: with dry/wet
// and post gain away from 1 their outputs of the same input part somewhere.
TEST(KyEgate, OutputAssociationDiffersFromTheMultichannelClass) {
  // Both objects get the same settings text, so any difference in output comes from the class
  // alone.
  const std::string args = " @ratio 0.5 @thresh -30 @mix 37 @postgain 5";
  auto one = make("ky.egate~" + args);
  auto mc = make("mcs.ky.egate~" + args);
  one->dsp_start(48000, 64, {1, 1});
  // The multichannel object starts with 0 as its second count, the other with 1; both still
  // receive the same silent key input.
  mc->dsp_start(48000, 64, {1, 0});
  const size_t frames = 64 * 100;
  const Chans sig = gatemodel::bursts(1, frames, 0.3);
  const Chans a = one->process({sig, Chans(1, std::vector<double>(frames, 0.0))}, frames);
  const Chans b = mc->process({sig, Chans(1, std::vector<double>(frames, 0.0))}, frames);
  size_t differ = 0;
  for (size_t i = 0; i < frames; ++i) {
    // Each sample must agree to within 1e-12, so the two classes apply the same gains and differ
    // only at rounding level.
    ASSERT_NEAR(a[0][i], b[0][i], 1e-12) << i;
    // The comparison adds 0 or 1, counting the samples that are not bit-identical.
    differ += a[0][i] != b[0][i];
  }
  EXPECT_GT(differ, 0u);
}

TEST(KyEgate, CreationAttributesDumpAndTexts) {
  auto obj = make("ky.egate~ e1");
  const auto msgs = obj->messages();
  ASSERT_EQ(msgs.size(), 6u);
  // k takes 0 and then 3, checking both groups of three floor and gain messages sent at creation.
  for (int k = 0; k < 6; k += 3) {
    EXPECT_EQ(msgs[k].text(), "list inFloor -70.");
    EXPECT_EQ(msgs[k + 1].text(), "list outFloor -70.");
    EXPECT_EQ(msgs[k + 2].text(), "list Att/Gain 0.");
  }
  const char* names[] = {"thresh", "ratio", "att", "hold", "attack", "release", "postgain",
                         "mix",    "mode",  "bypass", "key", "meter"};
  // The orders fall by one from 0 but skip -7 between postgain and mix.
  const long orders[] = {0, -1, -2, -3, -4, -5, -6, -8, -9, -10, -11, -12};
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), std::size(names));
  for (size_t k = 0; k < attrs.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_STREQ(attrs[k]->name->s_name, names[k]);
    EXPECT_EQ(atom_getlong(&attrs[k]->find("order")->value[0]), orders[k]);
    // k + 1 < size is false only for the last attribute, meter, so only meter lacks a save entry.
    EXPECT_EQ(attrs[k]->find("save") != nullptr, k + 1 < attrs.size());
  }
  // The expected dump names eleven attributes, every one but meter.
  family::expect_dumps(*obj, 11,
                       "dump thresh -20. , ratio 1. , att -50. , hold 10. , attack 5. , release 230. , postgain 0. , "
                       "mix 100. , mode 0 , bypass 0 , key 0 ,");
  family::expect_texts(*obj, {"Signal input", "Key in", "(signal) comp Result", "dump Result"},
                       "ky.egate~ -> V1.3.1 2022");
  // The attack clip stays at 1000 ms after a DSP start; the dump shows the
  // value the setter received.
  obj->dsp_start(48000, 64, {1, 1});
  obj->set("attack", {fl(500)});
  EXPECT_EQ(obj->get_float("attack"), 500.0);
  obj->send("listdump");
  // The dump writes floats with a trailing dot, so the search text needs it.
  EXPECT_NE(obj->messages().back().text().find("attack 500."), std::string::npos);
  // Mode 5 is stored as given, though the model case above runs it as smooth hard.
  obj->send("mode 5");
  EXPECT_EQ(obj->get_long("mode"), 5);
}

}  // namespace
