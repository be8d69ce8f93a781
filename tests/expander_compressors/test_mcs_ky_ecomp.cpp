// mcs.ky.ecomp~ through the stand-in: its audio bit for bit against the
// model over a table of settings, and what the class shows the patcher.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expander_compressors/ecomp_object.h"
#include "dynamics/family/checks.h"
#include "dynamics/family/ecomp_model.h"

namespace {

using family::Chans;
using family::Settings;

// A tone whose level sweeps from 0 down to −60 dBFS and back three times a
// second, different per channel: it crosses the expander's floor, knee and
// hold and the compressor's knee.
Chans sweep(int chans, size_t frames, double sr = 48000.0) {
  return family::level_sweeps({-30.0, 30.0, 3.0, 0.0, 0.7, 180.0, 53.0}, chans, frames, sr);
}

std::string box(const Settings& st) { return family::box("mcs.ky.ecomp~ ref", st); }

struct Case {
  const char* what;
  Settings st;
  int chans;
  double sr;
  long vs;
};

TEST(McsKyEcomp, MatchesTheModelBitForBit) {
  const Case cases[] = {
      {"defaults", {}, 2, 48000, 64},
      {"downward, basic",
       {{"ethresh", -30}, {"eratio", 0.5}, {"eatt", -40}, {"ehold", 5}, {"eattack", 3}, {"erelease", 50},
        {"cthresh", -20}, {"cratio", 4}},
       3, 48000, 64},
      {"upward, smooth: the roles swap",
       {{"ethresh", -40}, {"eratio", 2}, {"eattack", 20}, {"erelease", 80}, {"emode", 1}, {"cthresh", -15},
        {"cratio", 3}, {"cmode", 1}, {"crelease", 40}},
       2, 44100, 128},
      {"hard, mixes, post gain, auto, lookahead",
       {{"ethresh", -35}, {"eratio", 0.3}, {"emode", 2}, {"emix", 60}, {"mix", 70}, {"postgain", 4}, {"cauto", 1},
        {"cthresh", -24}, {"cratio", 6}, {"cmode", 2}, {"cattack", 8}, {"lookahead", 1}},
       4, 96000, 64},
      {"smooth hard, long hold",
       {{"ethresh", -25}, {"eratio", 0.2}, {"ehold", 50}, {"emode", 3}, {"erelease", 120}, {"cthresh", -30},
        {"cratio", 10}, {"cmode", 3}, {"lookahead", 1}},
       2, 48000, 64},
      {"expander bypassed: the compressor follows the expander's level",
       {{"ethresh", -30}, {"eratio", 0.5}, {"ebypass", 1}, {"cthresh", -25}, {"cratio", 5}, {"lookahead", 1}}, 3,
       48000, 64},
      {"compressor bypassed",
       {{"ethresh", -30}, {"eratio", 0.5}, {"cbypass", 1}, {"cthresh", -25}, {"cratio", 5}, {"lookahead", 1}}, 3,
       48000, 64},
      {"bypass all with lookahead", {{"ethresh", -30}, {"eratio", 0.5}, {"bypass", 1}, {"lookahead", 1}}, 2, 48000, 64},
      {"bypass all, requests kept", {{"ebypass", 1}, {"bypass", 1}, {"bypass", 0}, {"eratio", 0.4}, {"ethresh", -20}},
       2, 48000, 64},
      {"hoa", {{"ethresh", -30}, {"eratio", 0.5}, {"cthresh", -25}, {"cratio", 5}, {"hoa", 1}}, 3, 48000, 64},
      {"hoa, expander bypassed",
       {{"ethresh", -30}, {"eratio", 0.5}, {"cthresh", -25}, {"cratio", 5}, {"hoa", 1}, {"ebypass", 1}}, 3, 48000,
       32},
      {"mode 7: smooth hard with the rise side kept",
       {{"ethresh", -30}, {"eratio", 0.5}, {"eattack", 4}, {"emode", 7}, {"cthresh", -25}, {"cratio", 5}}, 2, 48000,
       64},
      // Stored as -56: the fall side is the one-pole the smoother runs, and the gain stays finite.
      {"mode 200", {{"ethresh", -30}, {"eratio", 0.5}, {"emode", 200}}, 2, 48000, 64},
      // One channel runs its own loop; 37 cuts the chunks and the slices of
      // powers anywhere.
      {"one channel, vector 37, lookahead",
       {{"ethresh", -30}, {"eratio", 0.5}, {"ehold", 2}, {"cthresh", -25}, {"cratio", 5}, {"lookahead", 1}}, 1, 48000,
       37},
      {"one channel upward, vector 100",
       {{"ethresh", -40}, {"eratio", 2}, {"emode", 1}, {"cthresh", -15}, {"cratio", 3}}, 1, 48000, 100},
      {"nine channels, expander and compressor mixes",
       {{"ethresh", -30}, {"eratio", 0.6}, {"emix", 30}, {"cthresh", -20}, {"cratio", 3}, {"mix", 40}}, 9, 48000, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + box(c.st));
    auto obj = family::make(box(c.st));
    ASSERT_TRUE(obj);
    obj->dsp_start(c.sr, c.vs, {c.chans});
    const size_t frames = static_cast<size_t>(c.vs) * 400;
    const Chans in = sweep(c.chans, frames, c.sr);
    const Chans got = obj->process({in}, frames);
    const Chans want = family::ecomp_model(c.st, c.sr, c.vs, in);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(got[ch][i])) << "channel " << ch << " sample " << i;
        ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
      }
  }
}

}  // namespace

namespace {

using family::make;

TEST(McsKyEcomp, CreationSendsTheCurveListsTwiceAndDumpsItsDefaults) {
  auto obj = make("mcs.ky.ecomp~");
  const auto msgs = obj->messages();
  ASSERT_EQ(msgs.size(), 6u);
  for (int k = 0; k < 6; k += 3) {
    EXPECT_EQ(msgs[k].text(), "list inFloor -110.");
    EXPECT_EQ(msgs[k + 1].text(), "list outFloor -110.");
    EXPECT_EQ(msgs[k + 2].text(), "list Att/Gain 0.");
  }
  family::expect_dumps(*obj, 21,
                       "dump ethresh -60. , eratio 1. , eatt -50. , ehold 10. , eattack 0.041666666666666664 , "
                       "erelease 230. , emode 0 , emix 100. , ebypass 0 , cthresh 0. , cratio 1. , cattack "
                       "0.041666666666666664 , crelease 230. , cmode 0 , cauto 0 , cbypass 0 , postgain 0. , mix 100. "
                       ", hoa 0 , bypass 0 , lookahead 0 ,");
  family::expect_texts(*obj,
                       {"(multi-channel signal) input", tavik::kAssistUnchanged, "(multi-channel signal) output",
                        "dump Result"},
                       "mcs.ky.ecomp~ -> V1.6.1 2022");
  // Each curve law sends the lists: downward and upward.
  obj->send("eratio 0.5");
  obj->send("ethresh -30");
  auto m = obj->messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[m.size() - 3].text(), "list inFloor -55.");
  EXPECT_EQ(m[m.size() - 2].text(), "list outFloor -80.");
  EXPECT_EQ(m[m.size() - 1].text(), "list Att/Gain -25.");
  obj->send("eratio 2");
  obj->send("ethresh -40");
  m = obj->messages();
  EXPECT_EQ(m[m.size() - 3].text(), "list inFloor -140.");
  EXPECT_EQ(m[m.size() - 2].text(), "list outFloor -90.");
  EXPECT_EQ(m[m.size() - 1].text(), "list Att/Gain 50.");
}

TEST(McsKyEcomp, Attributes) {
  auto obj = make("mcs.ky.ecomp~");
  const char* names[] = {"ethresh", "eratio", "eatt",     "ehold",   "eattack", "erelease", "emode", "emix",
                         "ebypass", "cthresh", "cratio",  "cattack", "crelease", "cmode",   "cauto", "cbypass",
                         "postgain", "mix",    "hoa",     "bypass",  "lookahead", "meter"};
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), std::size(names));
  for (size_t k = 0; k < attrs.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const standin::Attr& a = *attrs[k];
    EXPECT_STREQ(a.name->s_name, names[k]);
    // No order −16: from "postgain" on, one further.
    const long order = -static_cast<long>(k < 16 ? k : k + 1);
    EXPECT_EQ(atom_getlong(&a.find("order")->value[0]), order);
    EXPECT_EQ(a.find("save") != nullptr, k + 1 < attrs.size());
  }
  // From creation on the times' lower bound is 2000/sr.
  struct Clip {
    size_t k;
    double lo, hi;
  };
  for (Clip c : {Clip{4, 2000.0 / 48000.0, 1000}, Clip{5, 2000.0 / 48000.0, 2000}, Clip{11, 2000.0 / 48000.0, 900},
                 Clip{12, 2000.0 / 48000.0, 2000}, Clip{0, -60, 0}, Clip{1, 0.01, 3}, Clip{16, -40, 40}}) {
    EXPECT_EQ(attrs[c.k]->min, c.lo) << names[c.k];
    EXPECT_EQ(attrs[c.k]->max, c.hi) << names[c.k];
  }
  // A post gain of 50 arrives at 40.
  obj->send("postgain 50");
  EXPECT_EQ(obj->as<ecomp_object>()->os.postgain_lin, 100.0);
  // The time getters give the attribute values, whichever side they drive.
  obj->send("eratio 2");
  obj->send("eattack 12");
  obj->send("erelease 90");
  EXPECT_EQ(obj->get_float("eattack"), 12.0);
  EXPECT_EQ(obj->get_float("erelease"), 90.0);
  EXPECT_EQ(obj->as<ecomp_object>()->es.fall_time, 12.0);
  EXPECT_EQ(obj->as<ecomp_object>()->es.rise_time, 90.0);
  // The mode is stored as a signed byte.
  obj->send("emode 200");
  EXPECT_EQ(obj->get_long("emode"), -56);
}

TEST(McsKyEcomp, BypassRequestsAndEffectiveFlags) {
  auto obj = make("mcs.ky.ecomp~");
  const ecomp_object* x = obj->as<ecomp_object>();
  struct Step {
    const char* msg;
    int eff_e, eff_c;
    long ebypass, cbypass, bypass;
  };
  const Step steps[] = {
      {"bypass 1", 1, 1, 0, 0, 1},  {"cbypass 0", 1, 1, 0, 0, 1}, {"ebypass 1", 1, 1, 1, 0, 1},
      {"bypass 0", 1, 0, 1, 0, 0},  {"cbypass 1", 1, 1, 1, 1, 0}, {"ebypass 0", 0, 1, 0, 1, 0},
      {"bypass 1", 1, 1, 0, 1, 1},  {"bypass 0", 0, 1, 0, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.msg);
    obj->send(s.msg);
    EXPECT_EQ(x->ebypass_eff, s.eff_e);
    EXPECT_EQ(x->cbypass_eff, s.eff_c);
    EXPECT_EQ(obj->get_long("ebypass"), s.ebypass);
    EXPECT_EQ(obj->get_long("cbypass"), s.cbypass);
    EXPECT_EQ(obj->get_long("bypass"), s.bypass);
  }
}

TEST(McsKyEcomp, MeterPanelsAndTwinMeters) {
  auto obj = make("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4");
  obj->send("meter 1");
  const auto panel = obj->messages();
  ASSERT_GE(panel.size(), 8u);
  const char* want[] = {"emeter shape 1",  "cmeter shape 1",  "emeter border 3", "cmeter border 3",
                        "emeter bordercolor 0. 0. 0. 1.", "cmeter bordercolor 0. 0. 0. 1.",
                        "emeter bgcolor 0. 0. 0. 1.",     "cmeter bgcolor 0. 0. 0. 1."};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(panel[panel.size() - 8 + k].text(), want[k]);

  // The meters fire together every 1920 samples: emeter, then cmeter.
  obj->dsp_start(48000, 64, {2});
  const size_t before = obj->messages().size();
  const Chans in = sweep(2, 64 * 90);
  obj->process({in}, in[0].size());
  const auto msgs = obj->messages();
  ASSERT_EQ(msgs.size() - before, 2u * 3);
  for (size_t k = before; k < msgs.size(); k += 2) {
    EXPECT_EQ(msgs[k].selector, "emeter");
    EXPECT_EQ(msgs[k + 1].selector, "cmeter");
  }
  // A bypassed compressor shows black.
  obj->send("cbypass 1");
  obj->process({in}, 64 * 30);
  EXPECT_EQ(obj->messages().back().text(), "cmeter bgcolor 0. 0. 0. 1.");

  // Switched off in an unlocked patcher: nothing goes out.
  const size_t n = obj->messages().size();
  obj->send("meter 0");
  EXPECT_EQ(obj->messages().size(), n);
}

TEST(McsKyEcomp, MeteredAndPlainLoopsGiveTheSameAudio) {
  const std::string b = "mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @ehold 20 @cthresh -20 @cratio 4 @lookahead 1";
  const Chans in = sweep(3, 64 * 400);
  Chans outs[2];
  for (int metered : {0, 1}) {
    auto obj = make(b + " @meter " + std::to_string(metered));
    obj->dsp_start(48000, 64, {3});
    outs[metered] = obj->process({in}, in[0].size());
  }
  EXPECT_EQ(outs[0], outs[1]);
}

TEST(McsKyEcomp, HostChannelCountOtherThanAtDspStart) {
  struct Case {
    long at_start, ins, outs;
  };
  for (Case c : {Case{2, 4, 4}, Case{4, 2, 2}, Case{2, 3, 1}, Case{2, 1, 3}, Case{2, 0, 2}}) {
    for (const char* hoa : {"0", "1"}) {
      SCOPED_TRACE(std::to_string(c.at_start) + " at DSP start, " + std::to_string(c.ins) + " in, " +
                   std::to_string(c.outs) + " out, hoa " + hoa);
      auto obj = make(std::string("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4 @hoa ") + hoa);
      family::DirectDsp host(*obj, {c.at_start});
      ASSERT_TRUE(host.dsp.routine);
      const Chans out = host.run(c.ins, c.outs, 20);
      family::expect_processed_then_silent(out, std::min({c.at_start, c.ins, c.outs}));
    }
  }
}

TEST(McsKyEcomp, ChannelCountsChangingAtDspStart) {
  // The old lines go with the count they were allocated with.
  auto obj = make("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5");
  for (long chans : {2L, 8L, 1L, 5L}) {
    obj->dsp_start(48000, 64, {chans});
    const Chans out = obj->process({sweep(static_cast<int>(chans), 64 * 4)}, 64 * 4);
    ASSERT_EQ(out.size(), static_cast<size_t>(chans));
  }
}

TEST(McsKyEcomp, FailedAllocationAtDspStartIsSilent) {
  auto obj = make("mcs.ky.ecomp~");
  tavik::Host::get().clear_log();
  tavik::Host::get().fail_sysmem_at(1);
  obj->dsp_start(48000, 64, {2});
  const auto lines = tavik::Host::get().console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("out of memory"), std::string::npos) << lines[0].text;
  const Chans out = obj->process({sweep(2, 64 * 3)}, 64 * 3);
  for (const auto& ch : out)
    for (double s : ch) ASSERT_EQ(s, 0.0);
}

TEST(McsKyEcomp, LookaheadDelay) {
  family::expect_lookahead_delay("mcs.ky.ecomp~", 17, {{64, 64}, {17, 17}, {8, 8}, {64, 32}, {16, 100}});
  for (const long nsig : {1L, 3L, 9L}) family::expect_lookahead_switch("mcs.ky.ecomp~", 17, nsig, {{64, 64}, {8, 8}, {16, 100}});
}

// The expander's fall ramp, 100 samples into 960 (erelease 20 ms), gets a
// release of 2000 ms: it starts afresh from where the gain is, toward the
// floor, and never leaves that stretch.
TEST(McsKyEcomp, ALongerReleaseMidRampStaysBetweenGainAndTarget) {
  auto obj = make("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @erelease 20 @ehold 0 @cbypass 1");
  obj->dsp_start(48000, 64, {1});
  const ecomp_object* x = obj->as<ecomp_object>();
  const double floor_gain = x->es.floor_gain;
  obj->process({Chans(1, std::vector<double>(64 * 20, 0.5))}, 64 * 20);  // loud: the gain at 1
  ASSERT_EQ(x->eg.gain, 1.0);
  const Chans quiet(1, std::vector<double>(64, 1e-5));
  double last = 1.0;
  for (int v = 0; v < 200; ++v) {
    if (v == 2) obj->send("erelease 2000");
    obj->process({quiet}, 64);
    ASSERT_GE(x->eg.gain, floor_gain) << v;
    ASSERT_LE(x->eg.gain, last) << v;
    last = x->eg.gain;
  }
}

// A not-a-number handed to a setter that has no rule for it changes nothing:
// the output stays finite and the dump keeps the last number.
TEST(McsKyEcomp, NonNumbersAtTheSetters) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* attr : {"postgain", "emix", "eatt", "ehold", "eattack", "erelease"}) {
    SCOPED_TRACE(attr);
    auto obj = make("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4");
    obj->dsp_start(48000, 64, {2});
    const double before = obj->get_float(attr);
    obj->set(attr, {family::fl(nan)});
    EXPECT_EQ(obj->get_float(attr), before);
    const Chans out = obj->process({sweep(2, 64 * 200)}, 64 * 200);
    for (const auto& ch : out)
      for (double s : ch) ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(family::peak(out, 64 * 100), 0.01);
  }
  // The threshold and the ratio take their lower bounds.
  auto obj = make("mcs.ky.ecomp~ @ethresh -30 @eratio 0.5");
  obj->set("ethresh", {family::fl(nan)});
  obj->set("eratio", {family::fl(nan)});
  EXPECT_EQ(obj->get_float("ethresh"), -60.0);
  EXPECT_EQ(obj->get_float("eratio"), 0.01);
}

TEST(McsKyEcomp, RecoversFromNonFiniteInput) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    for (const char* b : {"mcs.ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4",
                          "mcs.ky.ecomp~ @ethresh -30 @eratio 2 @hoa 1 @lookahead 1 @cthresh -20 @cratio 4"}) {
      SCOPED_TRACE(b);
      auto obj = make(b);
      obj->dsp_start(48000, 64, {2});
      Chans sig = sweep(2, 64 * 50);
      sig[0][1000] = bad;
      obj->process({sig}, sig[0].size());
      const Chans out = obj->process({sweep(2, 64 * 200)}, 64 * 200);
      for (const auto& ch : out)
        for (double s : ch) ASSERT_TRUE(std::isfinite(s));
      EXPECT_GT(family::peak(out, 64 * 100), 0.01);
    }
  }
}

TEST(McsKyEcomp, RunnerExpandsAndCompressesAMultichannelFile) {
  const std::string in = family::temp_file("ecomp_in.wav"), out = family::temp_file("ecomp_out.wav");
  // Channel 0 loud, channel 1 quiet, channel 2 loud then quiet; the
  // expander takes the quiet stretches down, the compressor the loud ones.
  const size_t frames = 48000;
  Chans sig(3, std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i) {
    const double s = std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
    sig[0][i] = 0.9 * s;
    sig[1][i] = 0.9 * s;
    sig[2][i] = (i < frames / 2 ? 0.9 : 0.003) * s;
  }
  family::write_wav(in, sig);
  const std::string text = family::run_host("--in " + in + " --out " + out +
                                            " --send maxdump 'mcs.ky.ecomp~ e @ethresh -40 @eratio 0.5 "
                                            "@cthresh -20 @cratio 4 @hoa 1'");
  EXPECT_NE(text.find("dump ; e ethresh -40. ; e eratio 0.5"), std::string::npos) << text;
  const Chans got = family::read_wav(out);
  ASSERT_EQ(got.size(), 3u);
  // The loud stretches come out compressed.
  double loud = 0;
  for (size_t i = frames / 4; i < frames / 2; ++i) loud = std::max(loud, std::fabs(got[2][i]));
  EXPECT_LT(loud, 0.5);
  EXPECT_GT(loud, 0.1);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

namespace {

// Settings that arrive between vectors, as the plain loop takes them: the
// bypass switches (the compressor's detector resumes from where it stopped),
// a hold cut short, the ratio crossing 1, a mode change from 1 to 3 (the rise
// side moves to the other ramp slot), times changed while ramps run, and the
// output's mix and post gain moved while the others rest.
TEST(McsKyEcomp, ChangesWhileRunningMatchTheModel) {
  using family::Change;
  struct Run {
    const char* what;
    Settings st;
    std::vector<Change> changes;  // at vector boundaries of 64
  };
  const Run runs[] = {
      {"bypass switches",
       {{"ethresh", -30}, {"eratio", 0.5}, {"cthresh", -25}, {"cratio", 5}, {"lookahead", 1}},
       {{64 * 60, {"ebypass", 1}}, {64 * 120, {"cbypass", 1}}, {64 * 150, {"ebypass", 0}}, {64 * 180, {"bypass", 1}},
        {64 * 200, {"cbypass", 0}}, {64 * 230, {"bypass", 0}}}},
      {"hold cut, ratio across 1, times mid-ramp",
       {{"ethresh", -30}, {"eratio", 0.5}, {"ehold", 400}, {"erelease", 20}, {"cthresh", -25}, {"cratio", 5}},
       {{64 * 70, {"ehold", 1}}, {64 * 90, {"erelease", 2000}}, {64 * 130, {"eratio", 2}}, {64 * 170, {"eattack", 300}},
        {64 * 210, {"eratio", 0.4}}, {64 * 260, {"ethresh", -20}}}},
      // Each of the output's smoothed values arrives bit for bit on a sample
      // of its own, some 130 vectors after its change (the dry mix after the
      // wet), and one still moving keeps every one stepping.
      {"mix and post gain, one at a time",
       {{"ethresh", -30}, {"eratio", 0.5}, {"cthresh", -25}, {"cratio", 5}},
       {{64 * 20, {"mix", 60}}, {64 * 170, {"postgain", 4}}, {64 * 300, {"mix", 100}}}},
      {"mode 1 to 3 with equal ramps",
       {{"ethresh", -30}, {"eratio", 0.5}, {"emode", 1}, {"eattack", 2}, {"erelease", 2}, {"ehold", 0}},
       {{64 * 50, {"emode", 3}}, {64 * 100, {"emode", 1}}, {64 * 150, {"emode", 3}}, {64 * 200, {"emode", 0}},
        {64 * 260, {"emode", 2}}}},
  };
  for (const Run& r : runs) {
    for (const char* hoa : {"0", "1"}) {
      Settings st = r.st;
      st.push_back({"hoa", hoa[0] == '1' ? 1.0 : 0.0});
      SCOPED_TRACE(std::string(r.what) + ": " + box(st));
      auto obj = family::make(box(st));
      obj->dsp_start(48000, 64, {3});
      const size_t frames = 64 * 320;
      const Chans in = sweep(3, frames);
      Chans got(3, std::vector<double>(frames));
      size_t next = 0;
      for (size_t at = 0; at < frames; at += 64) {
        for (; next < r.changes.size() && r.changes[next].at == at; ++next)
          obj->send(r.changes[next].s.name + " " + family::text(r.changes[next].s.value));
        Chans slice(3);
        for (int c = 0; c < 3; ++c) slice[c].assign(in[c].begin() + at, in[c].begin() + at + 64);
        const Chans out = obj->process({slice}, 64);
        for (int c = 0; c < 3; ++c) std::copy(out[c].begin(), out[c].end(), got[c].begin() + at);
      }
      const Chans want = family::ecomp_model(st, 48000, 64, in, r.changes);
      for (size_t ch = 0; ch < 3; ++ch)
        for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
    }
  }
}

}  // namespace
