// mcs.ky.komp~, the reduced compressor, as a patcher uses it: the signal path
// bit for bit against the family's model (fixed half-and-half mix, gain
// compensation always on, ms·sr/1000), its clip ranges, the view it reads once,
// its dump and texts, and a host channel count that changes behind its back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "compressors/comp_object.h"
#include "host/standin/world.h"

namespace {

using namespace family;

TEST(McsKyKomp, SignalPathMatchesTheModelBitForBit) {
  expect_model(kMcsKyKomp, family_cases(kMcsKyKomp));
  expect_model(kMcsKyKomp,
               {
                   // 4.5 ms at 44.1 kHz: a ramp of 198.45 samples, not 198.45000000000002.
                   {"smooth, 4.5 ms at 44.1 kHz",
                    {{"thresh", -30}, {"ratio", 6}, {"release", 40.3}, {"mode", 1}, {"attack", 4.5}},
                    2, 0, 44100, 64},
                   // The release ramp too: 61.7 ms at 44.1 kHz is 2720.97 samples, not 2720.9700000000003.
                   {"smooth, release 61.7 ms at 44.1 kHz",
                    {{"thresh", -30}, {"ratio", 6}, {"release", 61.7}, {"mode", 1}, {"attack", 5}},
                    2, 0, 44100, 64},
                   {"hoa, four channels", {{"thresh", -30}, {"ratio", 8}, {"hoa", 1}}, 4, 0, 48000, 64},
               });
}

TEST(McsKyKomp, RatioOneGivesTheInput) {
  auto obj = make("mcs.ky.komp~");
  obj->dsp_start(48000, 64, {2});
  const size_t frames = 64 * 300;
  const Chans sig = signal(2, frames, 0.5);
  const Chans out = obj->process({sig}, frames);
  for (int c = 0; c < 2; ++c)
    for (size_t i = frames - 64; i < frames; ++i) EXPECT_NEAR(out[c][i], sig[c][i], 1e-9) << c << " " << i;
}

// The ramp lengths divide by 1000 where mcs.ky.comp~ multiplies by 0.001.
TEST(McsKyKomp, RampLengthsInSamplesOverAThousand) {
  auto komp = make("mcs.ky.komp~ @mode 1 @attack 4.5");
  auto comp = make("mcs.ky.comp~ @mode 1 @attack 4.5");
  komp->dsp_start(44100, 64, {1});
  comp->dsp_start(44100, 64, {1});
  EXPECT_EQ(komp->as<comp_object>()->cs.attack_coef, 198.45);
  EXPECT_EQ(comp->as<comp_object>()->cs.attack_coef, 198.45000000000002);
  EXPECT_EQ(komp->as<comp_object>()->view.meter_period, 1764);
}

TEST(McsKyKomp, AttackLimitedTo10AndReleaseTo2000) {
  auto obj = make("mcs.ky.komp~");
  struct Case {
    const char* attr;
    double in, want;
  };
  for (Case c : {Case{"attack", 50, 10}, Case{"attack", 5, 5}, Case{"attack", 0.001, 2000.0 / 48000.0},
                 Case{"release", 1500, 1500}, Case{"release", 5000, 2000}}) {
    SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.in));
    obj->set(c.attr, {fl(c.in)});
    EXPECT_EQ(obj->get_float(c.attr), c.want);
  }
  obj->dsp_start(96000, 64, {1});  // the lower bounds follow the rate, the upper ones stay
  obj->set("attack", {fl(0.001)});
  EXPECT_EQ(obj->get_float("attack"), 2000.0 / 96000.0);
  obj->set("attack", {fl(50)});
  EXPECT_EQ(obj->get_float("attack"), 10.0);
}

TEST(McsKyKomp, AttributesDumpAndTexts) {
  auto obj = make("mcs.ky.komp~ k2 @ratio 2");
  expect_attributes(*obj, {"thresh", "ratio", "attack", "release", "postgain", "mode", "bypass", "hoa", "lookahead",
                           "meter"},
                    10.0);
  expect_dumps(*obj, 9,
               "dump thresh 0. , ratio 2. , attack 0.041666666666666664 , release 230. , postgain 0. , mode 0 , "
               "bypass 0 , hoa 0 , lookahead 0 ,");
  EXPECT_FALSE(obj->set("auto", {fl(1)}));
  EXPECT_FALSE(obj->set("mix", {fl(10)}));
  EXPECT_FALSE(obj->set("key", {fl(1)}));

  expect_texts(*obj, {"(multi-channel signal) input", tavik::kAssistUnchanged, "(multi-channel signal) output", "dump Result"},
               "mcs.ky.komp~ -> V1.5.1 2023");
}

TEST(McsKyKomp, InputchangedTakesAnyIndexForTheOneInlet) {
  auto obj = make("mcs.ky.komp~");
  auto inputchanged = reinterpret_cast<long (*)(t_object*, long, long)>(
      obj->instance()->cls->find_method("inputchanged")->fn);
  auto outputs = reinterpret_cast<long (*)(t_object*, long)>(
      obj->instance()->cls->find_method("multichanneloutputs")->fn);
  EXPECT_EQ(outputs(obj->rec(), 0), 2);
  EXPECT_EQ(inputchanged(obj->rec(), 1, 5), 1);
  EXPECT_EQ(outputs(obj->rec(), 0), 5);
  EXPECT_EQ(inputchanged(obj->rec(), 0, 5), 0);
}

// Without "notify" for the view's attributes, what the attach read holds for
// the object's life: the meter runs while the view is hidden, and switching it
// off follows the lock state of the attach.
TEST(McsKyKomp, KeepsTheViewStateOfTheAttach) {
  for (bool locked_at_attach : {false, true}) {
    SCOPED_TRACE(locked_at_attach ? "locked at the attach" : "unlocked at the attach");
    tavik::PatcherOptions opts;
    opts.locked = locked_at_attach;
    auto obj = make("mcs.ky.komp~ @meter 1", opts);  // make() pumps: the attach has run
    obj->set_locked(!locked_at_attach);
    obj->set_visible(false);
    obj->dsp_start(1600, 64, {1});  // 40 ms is one vector
    const size_t before = obj->messages().size();
    obj->run();
    EXPECT_EQ(obj->messages().size(), before + 1);  // the meter step ran
    obj->set("meter", {fl(0)});
    const bool sent_bg = obj->messages().size() == before + 2;
    EXPECT_EQ(sent_bg, locked_at_attach);
  }
}

// The view's "free" still reaches it, so the destructor does not detach from
// a view that is gone.
TEST(McsKyKomp, SurvivesItsViewBeingFreed) {
  auto obj = make("mcs.ky.komp~");
  obj->free_view();
  EXPECT_EQ(obj->as<comp_object>()->view.view, nullptr);
}

// The host passes another channel count than the one of the last DSP start:
// the channels the arrays hold are processed, the others carry silence, and
// nothing is read or written outside the host's arrays or the object's.
TEST(McsKyKomp, HostChannelCountOtherThanAtDspStart) {
  struct Case {
    long at_start, ins, outs;
  };
  for (Case c : {Case{2, 4, 4}, Case{4, 2, 2}, Case{2, 3, 1}, Case{2, 1, 3}}) {
    SCOPED_TRACE(std::to_string(c.at_start) + " at DSP start, " + std::to_string(c.ins) + " in, " +
                 std::to_string(c.outs) + " out");
    auto obj = make("mcs.ky.komp~ @thresh -20 @ratio 4");
    DirectDsp host(*obj, {c.at_start});
    ASSERT_TRUE(host.dsp.routine);
    const Chans out = host.run(c.ins, c.outs, 20);
    expect_processed_then_silent(out, std::min({c.at_start, c.ins, c.outs}));
  }
}

TEST(McsKyKomp, Mends) {
  expect_lookahead_delay("mcs.ky.komp~", 17, {{64, 64}, {17, 17}, {8, 8}, {64, 32}, {16, 100}});
  for (const long nsig : {1L, 3L, 9L}) expect_lookahead_switch("mcs.ky.komp~", 17, nsig, {{64, 64}, {8, 8}, {16, 100}});
  expect_no_boost_on_longer_ramp("mcs.ky.komp~ @thresh -40 @ratio 10 @mode 1 @attack 1 @release 2000", "attack 10");
  expect_recovery_from_nonfinite({"mcs.ky.komp~", "mcs.ky.komp~ @thresh -20 @ratio 4 @hoa 1 @lookahead 1"});
}

TEST(McsKyKomp, RunnerCompressesAMultichannelFile) {
  const std::string text = run_host("--seconds 1 --chans 3 --send maxdump 'mcs.ky.komp~ k @thresh -20 @ratio 4'");
  EXPECT_NE(text.find("dump ; k thresh -20. ; k ratio 4."), std::string::npos) << text;
  EXPECT_NE(text.find("out ch 3"), std::string::npos) << text;
}

}  // namespace
