// mcs.ky.leveler~ through the stand-in: its audio bit for bit against the
// model over a table of settings, the numbers of its two stages, and what the
// class shows the patcher.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "dynamics/family/leveler_model.h"
#include "expander_compressors/leveler_object.h"

namespace {

using family::Chans;
using family::make;
using family::Settings;

// A tone whose level sweeps from −90 to 0 dBFS and back twice a second,
// shifted per channel: it crosses the low stage's floor, knee and hold and
// the high stage's knee.
Chans sweep(int chans, size_t frames, double sr = 48000.0) {
  return family::level_sweeps({-45.0, 45.0, 2.0, 0.0, 0.9, 170.0, 61.0}, chans, frames, sr);
}

std::string box(const Settings& st) { return family::box("mcs.ky.leveler~ lev", st); }

struct Case {
  const char* what;
  Settings st;
  int chans;
  double sr;
  long vs;
};

TEST(McsKyLeveler, MatchesTheModelBitForBit) {
  const Case cases[] = {
      {"defaults", {}, 2, 48000, 64},
      {"low threshold -40, high -6",
       {{"lothresh", -40}, {"hithresh", -6}, {"hiattack", 2}, {"hirelease", 100}}, 2, 48000, 64},
      {"times, lookahead", {{"lothresh", -30}, {"loattack", 5}, {"lorelease", 50}, {"hithresh", -10}, {"lookahead", 1}},
       3, 48000, 64},
      {"smooth both", {{"lothresh", -35}, {"lomode", 1}, {"himode", 1}, {"hithresh", -12}, {"lookahead", 1}}, 2, 44100,
       128},
      {"hard both", {{"lothresh", -35}, {"lomode", 2}, {"himode", 2}, {"hithresh", -12}}, 2, 96000, 64},
      {"smooth hard both", {{"lothresh", -35}, {"lomode", 3}, {"himode", 3}, {"hithresh", -12}, {"lorelease", 80}}, 2,
       48000, 32},
      {"mode 7: the rise side kept, the fall side one-pole", {{"lothresh", -35}, {"loattack", 4}, {"lomode", 7}}, 2,
       48000, 64},
      {"mode 200: stored as -56, finite", {{"lothresh", -35}, {"lomode", 200}}, 2, 48000, 64},
      {"hoa", {{"lothresh", -40}, {"hithresh", -10}, {"hoa", 1}, {"lookahead", 1}}, 4, 48000, 64},
      {"bypass with lookahead", {{"lothresh", -40}, {"bypass", 1}, {"lookahead", 1}, {"postgain", 6}}, 2, 48000, 64},
      {"post gain", {{"lothresh", -40}, {"postgain", -7.5}}, 1, 48000, 64},
      {"one channel, vector 37, lookahead", {{"lothresh", -40}, {"hithresh", -12}, {"lookahead", 1}}, 1, 48000, 37},
      {"nine channels", {{"lothresh", -40}, {"hithresh", -8}}, 9, 48000, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + box(c.st));
    auto obj = make(box(c.st));
    ASSERT_TRUE(obj);
    obj->dsp_start(c.sr, c.vs, {c.chans});
    const size_t frames = static_cast<size_t>(c.vs) * 400;
    const Chans in = sweep(c.chans, frames, c.sr);
    const Chans got = obj->process({in}, frames);
    const Chans want = family::leveler_model(c.st, c.sr, in);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(got[ch][i])) << "channel " << ch << " sample " << i;
        ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
      }
  }
}

// Settings between vectors: a hold cut, times and modes changed mid-ramp,
// bypass and lookahead switched.
TEST(McsKyLeveler, ChangesWhileRunningMatchTheModel) {
  using family::Change;
  const Settings st = {{"lothresh", -40}, {"hithresh", -10}, {"loattack", 20}};
  const std::vector<Change> changes = {{64 * 40, {"loattack", 2000}}, {64 * 70, {"lomode", 1}},
                                       {64 * 100, {"lorelease", 300}}, {64 * 130, {"lomode", 3}},
                                       {64 * 160, {"bypass", 1}},      {64 * 180, {"bypass", 0}},
                                       {64 * 200, {"hithresh", -20}},   {64 * 230, {"himode", 1}},
                                       {64 * 260, {"lothresh", -20}},  {64 * 280, {"postgain", 3}}};
  auto obj = make(box(st));
  obj->dsp_start(48000, 64, {2});
  const size_t frames = 64 * 320;
  const Chans in = sweep(2, frames);
  Chans got(2, std::vector<double>(frames));
  size_t next = 0;
  for (size_t at = 0; at < frames; at += 64) {
    for (; next < changes.size() && changes[next].at == at; ++next)
      obj->send(changes[next].s.name + " " + family::text(changes[next].s.value));
    Chans slice(2);
    for (int c = 0; c < 2; ++c) slice[c].assign(in[c].begin() + at, in[c].begin() + at + 64);
    const Chans out = obj->process({slice}, 64);
    for (int c = 0; c < 2; ++c) std::copy(out[c].begin(), out[c].end(), got[c].begin() + at);
  }
  const Chans want = family::leveler_model(st, 48000, in, changes);
  for (size_t ch = 0; ch < 2; ++ch)
    for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
}

// A steady input long enough for both detectors and the low gain to settle.
const leveler_object* settle(tavik::Object& obj, double amplitude, size_t frames = 48000) {
  obj.dsp_start(48000, 64, {1});
  obj.process({Chans(1, std::vector<double>(frames, amplitude))}, frames);
  return obj.as<leveler_object>();
}

TEST(McsKyLeveler, TheLowStageLiftsQuietPassages) {
  // At the defaults the knee spans −113 .. −107 dBFS.
  auto fresh = make("mcs.ky.leveler~");
  const leveler_object* d = fresh->as<leveler_object>();
  EXPECT_EQ(d->es.knee, 3.0);
  EXPECT_NEAR(20 * std::log10(d->es.knee_lo), -113.0, 1e-12);
  EXPECT_NEAR(20 * std::log10(d->es.knee_hi), -107.0, 1e-12);
  EXPECT_NEAR(20 * std::log10(d->es.floor_gain), 49.0, 1e-12);
  EXPECT_EQ(d->os.dry, 0.49999999999999994);
  EXPECT_EQ(d->os.wet, 0.49999999999999994);

  // −50 dBFS under a threshold of −40: +7.78 dB, before the high stage.
  auto obj = make("mcs.ky.leveler~ @lothresh -40");
  const leveler_object* x = settle(*obj, std::pow(10.0, -50.0 / 20.0));
  const double want = std::pow(10.0, (-50.0 + 40.0) * (1.0 / 4.5 - 1.0) / 20.0);
  EXPECT_NEAR(x->lg.gain, want, want * 1e-12);
  EXPECT_NEAR(20 * std::log10(x->lg.gain), 7.78, 0.005);

  // Below the floor (−103 dBFS): the floor gain, +49 dB.
  auto below = make("mcs.ky.leveler~ @lothresh -40");
  const leveler_object* b = settle(*below, std::pow(10.0, -110.0 / 20.0));
  EXPECT_NEAR(b->lg.gain, b->es.floor_gain, b->es.floor_gain * 1e-12);
  // Above the knee: unity.
  auto loud = make("mcs.ky.leveler~ @lothresh -40");
  EXPECT_NEAR(settle(*loud, 0.1)->lg.gain, 1.0, 1e-12);
}

TEST(McsKyLeveler, TimesAreBoundAsAboveRatioOne) {
  // loattack drives the fall side (a ramp of 240 samples in mode 0),
  // lorelease the rise side (a one-pole with n = 2400); created or sent, the same.
  auto sent = make("mcs.ky.leveler~");
  sent->send("loattack 5");
  sent->send("lorelease 50");
  auto created = make("mcs.ky.leveler~ @loattack 5 @lorelease 50");
  for (auto* obj : {sent.get(), created.get()}) {
    const exp_section& es = obj->as<leveler_object>()->es;
    EXPECT_EQ(es.release_coef, 240.0);
    EXPECT_EQ(es.release_inv, 1.0 / 240.0);
    EXPECT_EQ(es.attack_coef, (2400.0 - 2.0) / 2400.0);
    EXPECT_EQ(es.attack_inv, 1.0 / 2400.0);
    EXPECT_EQ(es.fall_time, 5.0);
    EXPECT_EQ(es.rise_time, 50.0);
    EXPECT_EQ(obj->get_float("loattack"), 5.0);
    EXPECT_EQ(obj->get_float("lorelease"), 50.0);
  }
  // The low gain, lifted by a quiet input, falls to 1 along the 240-sample
  // ramp once a loud input arrives (no hold: the target is 1 above the knee).
  auto obj = make("mcs.ky.leveler~ @lothresh -40 @loattack 5");
  const leveler_object* x = settle(*obj, 0.001);
  ASSERT_GT(x->lg.gain, 2.0);
  std::vector<double> gains;
  for (int v = 0; v < 8; ++v) {
    obj->process({Chans(1, std::vector<double>(64, 0.5))}, 64);
    gains.push_back(x->lg.gain);
  }
  // Within a few samples the detector passes the knee; the ramp then takes 240.
  EXPECT_GT(gains[2], 1.0);  // 192 samples in: still falling
  EXPECT_EQ(gains[4], 1.0);  // 320 samples in: arrived

  // "lomode 7": stored, the rise side kept, the fall side one-pole.
  auto m = make("mcs.ky.leveler~ @lorelease 50");
  const exp_section before = m->as<leveler_object>()->es;
  m->send("lomode 7");
  const exp_section& after = m->as<leveler_object>()->es;
  EXPECT_EQ(m->get_long("lomode"), 7);
  EXPECT_EQ(after.attack_coef, before.attack_coef);
  EXPECT_EQ(after.attack_inv, before.attack_inv);
  EXPECT_LT(after.release_coef, 1.0);
}

TEST(McsKyLeveler, CreationDumpTextsAndAttributes) {
  auto obj = make("mcs.ky.leveler~");
  EXPECT_TRUE(obj->messages().empty());  // no curve lists
  family::expect_dumps(*obj, 12,
                       "dump lothresh -110. , loattack 1. , lorelease 10. , lomode 0 , hithresh 0. , hiattack "
                       "0.041666666666666664 , hirelease 230. , himode 0 , postgain 0. , hoa 0 , bypass 0 , "
                       "lookahead 0 ,");
  family::expect_texts(*obj,
                       {"(multi-channel signal) input", tavik::kAssistUnchanged, "(multi-channel signal) output",
                        "dump Result"},
                       "mcs.ky.leveler~ -> V1.3.1 2022");
  const char* names[] = {"lothresh", "loattack", "lorelease", "lomode", "hithresh", "hiattack",
                         "hirelease", "himode",  "postgain",  "hoa",    "bypass",   "lookahead"};
  const long orders[] = {0, -4, -5, -6, -9, -11, -12, -13, -17, -19, -20, -21};
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), std::size(names));
  for (size_t k = 0; k < attrs.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_STREQ(attrs[k]->name->s_name, names[k]);
    EXPECT_EQ(atom_getlong(&attrs[k]->find("order")->value[0]), orders[k]);
    EXPECT_NE(attrs[k]->find("save"), nullptr);
  }
  EXPECT_EQ(attrs[5]->min, 2000.0 / 48000.0);  // hiattack
  EXPECT_EQ(attrs[5]->max, 10.0);
  EXPECT_EQ(attrs[0]->min, -110.0);
  const auto info = tavik::describe("mcs.ky.leveler~");
  ASSERT_TRUE(info);
  for (const auto& m : info->messages) EXPECT_NE(m.name, "notify");
  // Coloured once; nothing recolours it.
  ASSERT_EQ(obj->box_colors().size(), 1u);
  const size_t dumped = obj->messages().size();
  obj->dsp_start(48000, 64, {2});
  obj->process({sweep(2, 64 * 100)}, 64 * 100);
  EXPECT_EQ(obj->box_colors().size(), 1u);
  EXPECT_EQ(obj->messages().size(), dumped);  // no meter, no lists

  // A threshold that is not a number takes −110; at the other setters a
  // non-number changes nothing, and the output stays finite.
  obj->send("lothresh -40");
  obj->set("lothresh", {family::fl(std::nan(""))});
  EXPECT_EQ(obj->get_float("lothresh"), -110.0);
  struct Kept {
    const char* attr;
    double value;
  };
  for (Kept k : {Kept{"postgain", 6}, Kept{"loattack", 7}, Kept{"lorelease", 70}, Kept{"hithresh", -12},
                 Kept{"hiattack", 3}, Kept{"hirelease", 90}}) {
    SCOPED_TRACE(k.attr);
    obj->set(k.attr, {family::fl(k.value)});
    obj->set(k.attr, {family::fl(std::nan(""))});
    EXPECT_EQ(obj->get_float(k.attr), k.value);
  }
  const Chans out = obj->process({sweep(2, 64 * 100)}, 64 * 100);
  for (const auto& ch : out)
    for (double v : ch) ASSERT_TRUE(std::isfinite(v));
}

TEST(McsKyLeveler, LookaheadDelaysBothLineSets) {
  family::expect_lookahead_delay("mcs.ky.leveler~", 10, {{64, 64}, {10, 10}, {8, 8}, {64, 32}, {16, 100}});
  for (const long nsig : {1L, 3L, 9L})
    family::expect_lookahead_switch("mcs.ky.leveler~", 10, nsig, {{64, 64}, {10, 10}, {8, 8}, {64, 32}, {16, 100}});
}

TEST(McsKyLeveler, HostChannelCountOtherThanAtDspStart) {
  struct Case {
    long at_start, ins, outs;
  };
  for (Case c : {Case{2, 4, 4}, Case{4, 2, 2}, Case{2, 3, 1}, Case{2, 1, 3}, Case{2, 0, 2}}) {
    for (const char* hoa : {"0", "1"}) {
      SCOPED_TRACE(std::to_string(c.at_start) + " at DSP start, " + std::to_string(c.ins) + " in, " +
                   std::to_string(c.outs) + " out, hoa " + hoa);
      auto obj = make(std::string("mcs.ky.leveler~ @lothresh -40 @hoa ") + hoa);
      family::DirectDsp host(*obj, {c.at_start});
      ASSERT_TRUE(host.dsp.routine);
      const Chans out = host.run(c.ins, c.outs, 20);
      family::expect_processed_then_silent(out, std::min({c.at_start, c.ins, c.outs}));
    }
  }
}

TEST(McsKyLeveler, ChannelCountsChangingAtDspStartAndFailedAllocation) {
  // The old lines go with the count they were allocated with.
  auto obj = make("mcs.ky.leveler~ @lothresh -40");
  for (long chans : {2L, 8L, 1L, 5L}) {
    obj->dsp_start(48000, 64, {chans});
    const Chans out = obj->process({sweep(static_cast<int>(chans), 64 * 4)}, 64 * 4);
    ASSERT_EQ(out.size(), static_cast<size_t>(chans));
  }
  tavik::Host::get().clear_log();
  tavik::Host::get().fail_sysmem_at(1);
  obj->dsp_start(48000, 64, {2});
  ASSERT_EQ(tavik::Host::get().console().size(), 1u);
  const Chans out = obj->process({sweep(2, 64 * 3)}, 64 * 3);
  for (const auto& ch : out)
    for (double s : ch) ASSERT_EQ(s, 0.0);
}

TEST(McsKyLeveler, RecoversFromNonFiniteInput) {
  for (double bad : {std::nan(""), HUGE_VAL}) {
    auto obj = make("mcs.ky.leveler~ @lothresh -40");
    obj->dsp_start(48000, 64, {2});
    Chans sig = sweep(2, 64 * 50);
    sig[0][1000] = bad;
    obj->process({sig}, sig[0].size());
    const Chans out = obj->process({sweep(2, 64 * 100)}, 64 * 100);
    for (const auto& ch : out)
      for (double s : ch) ASSERT_TRUE(std::isfinite(s));
  }
}

TEST(McsKyLeveler, RunnerLiftsQuietPassagesAndHoldsLoudOnes) {
  const std::string in = family::temp_file("leveler_in.wav"), out = family::temp_file("leveler_out.wav");
  // Two seconds each: quiet (−50 dBFS), loud (−1 dBFS), quiet again.
  const size_t part = 96000, frames = 3 * part;
  Chans sig(2, std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i) {
    const double a = i >= part && i < 2 * part ? 0.89 : 0.00316;
    const double t = static_cast<double>(i) / 48000.0;
    sig[0][i] = a * std::sin(2 * M_PI * 330.0 * t);
    sig[1][i] = a * std::sin(2 * M_PI * 440.0 * t);
  }
  family::write_wav(in, sig);
  const std::string text = family::run_host("--in " + in + " --out " + out +
                                            " --send maxdump 'mcs.ky.leveler~ l @lothresh -30 @hithresh -6'");
  EXPECT_NE(text.find("dump ; l lothresh -30."), std::string::npos) << text;
  const Chans got = family::read_wav(out);
  ASSERT_EQ(got.size(), 2u);
  auto peak_in = [&](const Chans& c, size_t from, size_t to) {
    double p = 0;
    for (const auto& ch : c)
      for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(ch[i]));
    return p;
  };
  // The quiet passages come up (half the lifted wet path with half the dry):
  const double quiet_in = peak_in(sig, part / 2, part), quiet_out = peak_in(got, part / 2, part);
  EXPECT_GT(quiet_out, 2.0 * quiet_in);
  EXPECT_GT(peak_in(got, 2 * part + part / 2, frames), 2.0 * quiet_in);
  // the loud one is held: its wet half (compensated up from the high
  // threshold) at the safety ceiling, so that 49 dB of input become far less.
  const double loud_out = peak_in(got, part + part / 2, 2 * part);
  EXPECT_LE(loud_out, 0.5 * 0.9440608762859234 + 0.5 * 0.89 + 1e-9);
  EXPECT_LT(20 * std::log10(loud_out / quiet_out), 20 * std::log10(0.89 / quiet_in) - 6.0);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

namespace {

// The audio thread allocates nothing, in either routine.
TEST(McsKyLeveler, PerformAllocatesNothing) {
  for (const char* hoa : {"0", "1"}) {
    auto obj = make(std::string("mcs.ky.leveler~ @lothresh -40 @lookahead 1 @hoa ") + hoa);
    obj->dsp_start(48000, 64, {3});
    const long before = tavik::Host::get().sysmem_calls();
    obj->process({sweep(3, 64 * 50)}, 64 * 50);
    EXPECT_EQ(tavik::Host::get().sysmem_calls(), before) << hoa;
  }
}

}  // namespace
