// ky.ecomp~ through the stand-in: its audio bit for bit against the model
// (one channel and a key) over a table of settings, metered, plain and in
// place; the key choices; what the class shows the patcher.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expander_compressors/ecomp_object.h"
#include "dynamics/family/checks.h"
#include "dynamics/family/ecomp_model.h"

namespace {

using family::Chans;
using family::make;
using family::Settings;

// A tone whose level sweeps between 0 and −60 dBFS, phase-shifted per seed:
// main and key cross the expander's floor, knee and hold at other times.
std::vector<double> sweep(size_t frames, int seed, double sr = 48000.0) {
  return family::level_sweep({-30.0, 30.0, 3.0, 1.0, 1.3, 180.0, 71.0}, seed, frames, sr);
}

std::string box(const Settings& st) { return family::box("ky.ecomp~ ref", st); }

struct Case {
  const char* what;
  Settings st;
  double sr;
  long vs;
};

const Case kCases[] = {
    {"defaults", {}, 48000, 64},
    {"both stages on the main input",
     {{"ethresh", -30}, {"eratio", 0.5}, {"eatt", -40}, {"ehold", 5}, {"eattack", 3}, {"erelease", 50},
      {"cthresh", -20}, {"cratio", 4}, {"lookahead", 1}},
     48000, 64},
    {"ekey: the expander opens with the key, the compressor follows its output",
     {{"ethresh", -30}, {"eratio", 0.4}, {"ekey", 1}, {"cthresh", -25}, {"cratio", 5}}, 48000, 64},
    {"ekey with the expander bypassed: the compressor borrows the key's envelope",
     {{"ethresh", -30}, {"eratio", 0.4}, {"ekey", 1}, {"ebypass", 1}, {"cthresh", -25}, {"cratio", 5},
      {"lookahead", 1}},
     48000, 64},
    {"expander bypassed without key: the main input's envelope",
     {{"ethresh", -30}, {"eratio", 0.4}, {"ebypass", 1}, {"cthresh", -25}, {"cratio", 5}}, 44100, 128},
    {"ckey",
     {{"ethresh", -30}, {"eratio", 0.5}, {"ckey", 1}, {"cthresh", -25}, {"cratio", 6}, {"cmode", 1},
      {"crelease", 40}},
     48000, 64},
    {"ckey with the expander bypassed",
     {{"ethresh", -30}, {"eratio", 0.5}, {"ckey", 1}, {"ebypass", 1}, {"cthresh", -25}, {"cratio", 6}}, 48000, 32},
    {"both keyed, upward expander, smooth hard, mixes, auto, post gain",
     {{"ethresh", -40}, {"eratio", 2}, {"emode", 3}, {"eattack", 20}, {"erelease", 80}, {"ekey", 1}, {"ckey", 1},
      {"emix", 60}, {"mix", 70}, {"postgain", 4}, {"cauto", 1}, {"cthresh", -24}, {"cratio", 3}, {"cmode", 3},
      {"lookahead", 1}},
     96000, 64},
    {"compressor bypassed", {{"ethresh", -30}, {"eratio", 0.5}, {"cbypass", 1}, {"lookahead", 1}}, 48000, 64},
    {"bypass all", {{"ethresh", -30}, {"eratio", 0.5}, {"ckey", 1}, {"bypass", 1}, {"postgain", 6}}, 48000, 64},
    {"mode 200: stored as -56, the gain stays finite", {{"ethresh", -30}, {"eratio", 0.5}, {"emode", 200}}, 48000,
     64},
};

// Plain, with the meters running, and with the output vector aliasing the
// main input: the same bits as the model in each.
TEST(KyEcomp, MatchesTheModelBitForBit) {
  for (const Case& c : kCases) {
    const size_t frames = static_cast<size_t>(c.vs) * 300;
    const std::vector<double> main = sweep(frames, 0, c.sr), key = sweep(frames, 1, c.sr);
    const Chans want = family::ecomp_model(c.st, c.sr, c.vs, {main}, {}, &key);
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string(c.what) + (way == 1 ? ", metered" : way == 2 ? ", in place" : "") + ": " + box(c.st));
      auto obj = make(box(c.st) + (way == 1 ? " @meter 1" : ""));
      ASSERT_TRUE(obj);
      obj->set_inplace(way == 2);
      obj->dsp_start(c.sr, c.vs, {1, 1});
      const Chans got = obj->process({{main}, {key}}, frames);
      ASSERT_EQ(got.size(), 1u);
      for (size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(got[0][i])) << "sample " << i;
        ASSERT_EQ(got[0][i], want[0][i]) << "sample " << i;
      }
    }
  }
}

// ekey takes effect at the next vector, ckey at once; the bypasses, a longer
// release and mode changes mid-ramp, a hold cut and the ratio crossing 1
// between vectors as in mcs.ky.ecomp~.
TEST(KyEcomp, KeyAndBypassChangesWhileRunningMatchTheModel) {
  using family::Change;
  const Settings st = {{"ethresh", -30}, {"eratio", 0.4}, {"ehold", 300}, {"erelease", 20}, {"cthresh", -25},
                       {"cratio", 5}, {"lookahead", 1}};
  // Sent before the vector that starts at `at`; the model takes ekey at the
  // next vector start, which is the same.
  const std::vector<Change> changes = {
      {64 * 40, {"ekey", 1}},       {64 * 60, {"erelease", 2000}}, {64 * 80, {"ckey", 1}},   {64 * 100, {"emode", 1}},
      {64 * 120, {"ebypass", 1}},   {64 * 130, {"emode", 3}},      {64 * 150, {"ckey", 0}},  {64 * 180, {"ekey", 0}},
      {64 * 190, {"ehold", 1}},     {64 * 200, {"ebypass", 0}},    {64 * 220, {"bypass", 1}}, {64 * 240, {"bypass", 0}},
      {64 * 250, {"ckey", 1}},      {64 * 270, {"eratio", 2}}};
  const size_t frames = 64 * 300;
  const std::vector<double> main = sweep(frames, 0), key = sweep(frames, 2);
  auto obj = make(box(st));
  obj->dsp_start(48000, 64, {1, 1});
  std::vector<double> got(frames);
  size_t next = 0;
  for (size_t at = 0; at < frames; at += 64) {
    for (; next < changes.size() && changes[next].at == at; ++next)
      obj->send(changes[next].s.name + " " + family::text(changes[next].s.value));
    const std::vector<double> m(main.begin() + at, main.begin() + at + 64), k(key.begin() + at, key.begin() + at + 64);
    const Chans out = obj->process({{m}, {k}}, 64);
    std::copy(out[0].begin(), out[0].end(), got.begin() + at);
  }
  const Chans want = family::ecomp_model(st, 48000, 64, {main}, changes, &key);
  for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[i], want[0][i]) << "sample " << i;
}

// A loud key and a quiet main input: the compressor acts on the main input
// only when it listens to the key, directly (ckey) or through the bypassed
// expander's detector (ekey), and not when the expander runs on the key.
TEST(KyEcomp, TheCompressorListensToTheKey) {
  const size_t frames = 48000;
  std::vector<double> main(frames), key(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double s = std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
    main[i] = 0.02 * s;
    key[i] = 0.9 * s;
  }
  struct Way {
    const char* settings;
    bool compressed;
  };
  const Way ways[] = {
      {"", false},
      {"@ckey 1", true},
      {"@ekey 1 @ebypass 1", true},
      {"@ekey 1 @ebypass 1 @ckey 1", true},
      {"@ekey 1", false},  // the compressor detects on the expander's output
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.settings);
    auto obj = make(std::string("ky.ecomp~ @cthresh -20 @cratio 10 ") + w.settings);
    obj->dsp_start(48000, 64, {1, 1});
    const Chans out = obj->process({{main}, {key}}, frames);
    const double p = family::peak(out, frames / 2);
    if (w.compressed) EXPECT_LT(p, 0.5 * 0.02);
    else EXPECT_NEAR(p, 0.02, 0.02 * 1e-3);
  }
}

TEST(KyEcomp, CreationDumpTextsAndAttributes) {
  auto obj = make("ky.ecomp~");
  EXPECT_EQ(obj->messages().size(), 6u);  // the curve lists, twice
  family::expect_dumps(*obj, 22,
                       "dump ethresh -60. , eratio 1. , eatt -50. , ehold 10. , eattack 0.041666666666666664 , "
                       "erelease 230. , emode 0 , emix 100. , ebypass 0 , ekey 0 , cthresh 0. , cratio 1. , cattack "
                       "0.041666666666666664 , crelease 230. , cmode 0 , cauto 0 , cbypass 0 , ckey 0 , postgain 0. , "
                       "mix 100. , bypass 0 , lookahead 0 ,");
  family::expect_texts(*obj, {"Signal input", "Key in", "(signal) comp Result", "dump Result"},
                       "ky.ecomp~ -> V1.5.1 2022");
  const char* names[] = {"ethresh", "eratio",  "eatt",     "ehold",  "eattack", "erelease", "emode",    "emix",
                         "ebypass", "ekey",    "cthresh",  "cratio", "cattack", "crelease", "cmode",    "cauto",
                         "cbypass", "ckey",    "postgain", "mix",    "bypass",  "lookahead", "meter"};
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), std::size(names));
  for (size_t k = 0; k < attrs.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_STREQ(attrs[k]->name->s_name, names[k]);
    EXPECT_EQ(atom_getlong(&attrs[k]->find("order")->value[0]), -static_cast<long>(k));
    EXPECT_EQ(attrs[k]->find("save") != nullptr, k + 1 < attrs.size());
  }
  const auto info = tavik::describe("ky.ecomp~");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->inlets.size(), 2u);
  EXPECT_EQ(info->inlets[0].kind, "signal");
  EXPECT_EQ(info->inlets[1].kind, "signal");
  EXPECT_EQ(info->outlets[0].kind, "signal");
  for (const auto& m : info->messages) {
    EXPECT_NE(m.name, "multichanneloutputs");
    EXPECT_NE(m.name, "inputchanged");
  }
  // The key switches dump as integers.
  obj->send("ekey 1");
  obj->send("ckey 3");
  EXPECT_EQ(obj->get_long("ekey"), 1);
  EXPECT_EQ(obj->as<ecomp_object>()->ckey, 3);
}

// Bypass all with the lookahead: the main input 17 samples late, without
// the post gain.
TEST(KyEcomp, BypassAllWithLookaheadDelaysTheMainInput) {
  auto obj = make("ky.ecomp~ @bypass 1 @lookahead 1 @postgain 6");
  obj->dsp_start(48000, 64, {1, 1});
  const size_t frames = 64 * 10;
  const std::vector<double> main = sweep(frames, 0), key = sweep(frames, 1);
  const Chans out = obj->process({{main}, {key}}, frames);
  for (size_t i = 0; i < frames; ++i) ASSERT_EQ(out[0][i], i < 17 ? 0.0 : main[i - 17]) << i;
}

TEST(KyEcomp, NonNumbersAtTheSettersAndNonFiniteInput) {
  auto obj = make("ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4");
  const double nan = std::nan("");
  for (const char* a : {"postgain", "emix", "eatt", "ehold", "eattack", "erelease", "cattack"})
    obj->set(a, {family::fl(nan)});
  obj->dsp_start(48000, 64, {1, 1});
  const std::vector<double> main = sweep(64 * 100, 0), key = sweep(64 * 100, 1);
  const Chans out = obj->process({{main}, {key}}, main.size());
  for (double v : out[0]) ASSERT_TRUE(std::isfinite(v));
  family::expect_recovery_from_nonfinite<ecomp_object>({"ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4 @ckey 1"});
}

TEST(KyEcomp, RunnerRunsAMonoFile) {
  const std::string in = family::temp_file("ky_ecomp_in.wav"), out = family::temp_file("ky_ecomp_out.wav");
  const size_t frames = 96000;  // the detector and the 230 ms fall take most of the quiet second
  Chans sig(1, std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i)
    sig[0][i] = (i < frames / 2 ? 0.9 : 0.003) * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
  family::write_wav(in, sig);
  const std::string text = family::run_host("--in " + in + " --out " + out +
                                            " --send maxdump 'ky.ecomp~ e @ethresh -40 @eratio 0.5 @cthresh -20 "
                                            "@cratio 4'");
  EXPECT_NE(text.find("dump ; e ethresh -40. ; e eratio 0.5"), std::string::npos) << text;
  const Chans got = family::read_wav(out);
  ASSERT_EQ(got.size(), 1u);
  double loud = 0, quiet = 0;
  for (size_t i = frames / 4; i < frames / 2; ++i) loud = std::max(loud, std::fabs(got[0][i]));
  for (size_t i = frames * 7 / 8; i < frames; ++i) quiet = std::max(quiet, std::fabs(got[0][i]));
  EXPECT_LT(loud, 0.5);  // compressed
  EXPECT_GT(loud, 0.1);
  EXPECT_LT(quiet, 0.003 * 0.5);  // expanded down
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

namespace {

// The line is allocated at DSP start only, for any block size and vector.
TEST(KyEcomp, LookaheadDelayAndFailedAllocation) {
  family::expect_lookahead_delay("ky.ecomp~", 17, {{64, 64}, {17, 17}, {8, 8}, {64, 32}, {16, 100}});
  family::expect_lookahead_switch("ky.ecomp~", 17, 1, {{64, 64}, {8, 8}, {16, 100}});
  auto obj = make("ky.ecomp~");
  tavik::Host::get().clear_log();
  tavik::Host::get().fail_sysmem_at(1);
  obj->dsp_start(48000, 64, {1, 1});
  ASSERT_EQ(tavik::Host::get().console().size(), 1u);
  const Chans out = obj->process({{sweep(64 * 3, 0)}, {sweep(64 * 3, 1)}}, 64 * 3);
  for (double s : out[0]) ASSERT_EQ(s, 0.0);
}

}  // namespace

namespace {

// The audio thread allocates nothing, metered or plain.
TEST(KyEcomp, PerformAllocatesNothing) {
  for (const char* meter : {"0", "1"}) {
    auto obj = make(std::string("ky.ecomp~ @ethresh -30 @eratio 0.5 @cthresh -20 @cratio 4 @ckey 1 @meter ") + meter);
    obj->dsp_start(48000, 64, {1, 1});
    const long before = tavik::Host::get().sysmem_calls();
    obj->process({{sweep(64 * 50, 0)}, {sweep(64 * 50, 1)}}, 64 * 50);
    EXPECT_EQ(tavik::Host::get().sysmem_calls(), before) << meter;
  }
}

}  // namespace
