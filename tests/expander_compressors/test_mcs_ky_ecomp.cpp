// mcs.ky.ecomp~ through the stand-in: its audio bit for bit against the
// model over a table of settings, and what the class shows the patcher.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/ecomp_object.h"
#include "dynamics/family/checks.h"
#include "dynamics/family/ecomp_model.h"

namespace {

using family::Chans;
using family::Settings;

// A tone whose level sweeps from 0 down to −60 dBFS and back three times a
// second, different per channel: it crosses the expander's floor, knee and
// hold and the compressor's knee.
Chans sweep(int chans, size_t frames, double sr = 48000.0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (int c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / sr;
      const double db = -30.0 + 30.0 * std::sin(2 * M_PI * 3.0 * t + 0.7 * c);
      s[c][i] = std::pow(10.0, db / 20.0) * std::sin(2 * M_PI * (180.0 + 53.0 * c) * t + c);
    }
  return s;
}

std::string box(const Settings& st) {
  std::string b = "mcs.ky.ecomp~ ref";
  for (const auto& s : st) b += " @" + s.name + " " + family::text(s.value);
  return b;
}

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
