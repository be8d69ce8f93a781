// The compressor family's signal path written out sample by sample, straight
// from the algorithm, for any member: the tests compare each class with it bit
// for bit. A ModelClass says what the member changes; Settings are attribute
// values, applied as box arguments in the order box() writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dynamics/comp_section.h"
#include "host/harness.h"

namespace comp_model {

using Chans = std::vector<std::vector<double>>;

struct ModelClass {
  std::string name;
  bool one_signal = false;   // one channel; the detector's envelope is the level itself
  bool has_ratio = true, has_auto = true, has_mix = true, has_hoa = true, has_key = true;
  bool fixed_ratio = false;  // R = 100 from creation on
  bool limiter_rise = false;  // rise v + d/3 instead of v + (d·3)/5
  long distance = 17;        // lookahead read distance
  double attack_max = 900;   // upper clip of "attack"
  double start_gain = 0.0;
  bool over_thousand = false;  // ms·sr/1000 instead of ms·sr·0.001
  bool auto_always = false;
  double mix = 100, wet = 1.0, dry = 0.0;
};

inline const ModelClass kMcsKyComp{"mcs.ky.comp~"};
inline const ModelClass kKyComp{.name = "ky.comp~", .one_signal = true, .has_hoa = false, .start_gain = 1.0};
inline const ModelClass kMcsKyKomp{.name = "mcs.ky.komp~",
                                   .has_auto = false,
                                   .has_mix = false,
                                   .has_key = false,
                                   .attack_max = 10,
                                   .over_thousand = true,
                                   .auto_always = true,
                                   .mix = 50,
                                   .wet = 0.5,
                                   .dry = 0.5};
inline const ModelClass kMcsKyLim{
    .name = "mcs.ky.lim~", .has_ratio = false, .fixed_ratio = true, .limiter_rise = true, .distance = 10};
inline const ModelClass kKyLim{.name = "ky.lim~",
                               .one_signal = true,
                               .has_ratio = false,
                               .has_hoa = false,
                               .fixed_ratio = true,
                               .limiter_rise = true,
                               .distance = 10,
                               .start_gain = 1.0};

inline double tone(int chan, size_t i, double amp) {
  const double t = static_cast<double>(i) / 48000.0;
  const double swell = 0.2 + 0.8 * (0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t));
  return amp * swell * std::sin(2 * M_PI * (300.0 + 70.0 * chan) * t + chan);
}

inline Chans signal(int chans, size_t frames, double amp, int seed = 0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (int c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) s[c][i] = tone(c + seed, i, amp);
  return s;
}

// The settings of one run, as attribute values. Attributes a class lacks are
// left out of its box.
struct Settings {
  double thresh = 0, ratio = 1, attack = -1, release = 230, postgain = 0, mix = 100;
  long autocomp = 0, mode = 0, bypass = 0, hoa = 0, key = 0, lookahead = 0;

  std::string box(const ModelClass& cls) const {
    auto arg = [](const char* name, const std::string& v) { return std::string(" @") + name + " " + v; };
    std::string b = cls.name + " ref" + arg("thresh", std::to_string(thresh));
    if (cls.has_ratio) b += arg("ratio", std::to_string(ratio));
    b += arg("release", std::to_string(release)) + arg("postgain", std::to_string(postgain));
    if (cls.has_mix) b += arg("mix", std::to_string(mix));
    if (cls.has_auto) b += arg("auto", std::to_string(autocomp));
    b += arg("mode", std::to_string(mode)) + arg("bypass", std::to_string(bypass));
    if (cls.has_hoa) b += arg("hoa", std::to_string(hoa));
    if (cls.has_key) b += arg("key", std::to_string(key));
    b += arg("lookahead", std::to_string(lookahead));
    if (attack >= 0) b += arg("attack", std::to_string(attack));
    return b;
  }
};

// Vectors are `blksize` long; sig and keysig are the channels of the two inlets.
inline Chans model(const ModelClass& cls, const Settings& st, double sr, long blksize, const Chans& sig,
                   const Chans& keysig) {
  auto num = [](double v) { return std::stod(std::to_string(v)); };  // as parsed back from the box
  comp_section cs{};
  output_smoothing os{};
  os.wet = cls.wet;
  os.mix = cls.mix;
  os.dry = cls.dry;
  os.postgain_lin = 1.0;
  cs.ms = cls.over_thousand ? ms_rule::over_thousand : ms_rule::times_milli;
  if (cls.fixed_ratio) comp_section_new_fixed(&cs, 48000.0, 0.01, 100.0, -0.495, -0.99);
  else comp_section_new(&cs, 48000.0);
  if (cls.auto_always) {
    const long on = 1;
    comp_autoswitch(&cs, &on);
  }
  comp_seuil(&cs, num(st.thresh));
  if (cls.has_ratio) comp_ratio(&cs, num(st.ratio));
  comp_release(&cs, 48000.0, num(st.release));
  comp_postgain(&os, num(st.postgain));
  if (cls.has_mix) comp_mix(&os, num(st.mix));
  if (cls.has_auto) comp_autoswitch(&cs, &st.autocomp);
  comp_mode(&cs, 48000.0, st.mode);
  if (st.attack >= 0) comp_attack(&cs, 48000.0, std::clamp(num(st.attack), cs.attack_min, cls.attack_max));
  // DSP start.
  comp_section_dsp(&cs, sr);
  const double n10 = sr * 10.0 * 0.001;
  os.smooth_coef = (n10 - 2.0) / n10;

  const size_t nsig = sig.size(), frames = sig[0].size();
  const Chans& detsrc = st.key ? keysig : sig;
  const bool first_channel = cls.one_signal || st.hoa;
  std::vector<double> env(detsrc.size(), 0.0), senv(nsig, 0.0), sg(nsig, 0.0);
  // The line is one vector long and read `distance` behind, so that vectors
  // of blksize start writing at 0 and reading at blksize − distance. A block of
  // exactly the distance keeps its delay with a line one sample longer, whose
  // positions then run on across vectors.
  const long len = blksize > cls.distance ? blksize : cls.distance + 1;
  long write_idx = 0;
  Chans line(nsig, std::vector<double>(static_cast<size_t>(len), 0.0));
  double level = 0, last_target = 0, gain = cls.start_gain, step1 = 0, step2 = 0;
  int count1 = 0, count2 = 0;
  Chans out(nsig, std::vector<double>(frames));

  auto ramp = [&](int& count, double& step, double N, double f, double d, double gt) {
    if (last_target != gt) {
      step = f * d;
      count = 0;
    }
    last_target = gt;
    const double k = N - 1 - count;
    gain = k > 0 ? k * step + gt : gt;
    if (N > static_cast<double>(count)) count = count + 1;
  };
  auto onepole = [&](double a, double d, double gt) {
    gain = gt + a * d;
    last_target = gain;
  };
  auto follow = [&](double& e, double x) {
    const double vv = std::fabs(x), d = e - vv;
    if (d <= 0) e = cls.limiter_rise ? vv + d / 3 : vv + (d * 3) / 5;
    else e = vv + (d * 3358) / 3360;
  };

  for (size_t v = 0; v < frames; v += static_cast<size_t>(blksize)) {
    long read_idx = st.lookahead ? (write_idx + len - cls.distance) % len : write_idx;
    for (long i = 0; i < blksize; ++i) {
      const size_t at = v + static_cast<size_t>(i);
      os.postgain_s = (os.postgain_s - os.postgain_lin) * os.smooth_coef + os.postgain_lin;
      os.dry_s = (os.dry_s - os.dry) * os.smooth_coef + os.dry;
      os.wet_s = (os.wet_s - os.wet) * os.smooth_coef + os.wet;
      os.autogain_s = (os.autogain_s - cs.autogain_target) * os.smooth_coef + cs.autogain_target;

      if (first_channel) {
        follow(level, detsrc[0][at]);
      } else {
        level = 0;
        for (size_t c = 0; c < detsrc.size(); ++c) {
          follow(env[c], detsrc[c][at]);
          if (env[c] > level) level = env[c];
        }
      }
      double gt = 1.0;
      if (level >= cs.knee_lo && level < cs.knee_hi) gt = std::pow(level, cs.slope_knee) * cs.gain_knee;
      if (level >= cs.knee_hi) gt = std::pow(level, cs.slope) * cs.gain_above;
      const double d = gain - gt;
      if (d != 0) {
        const bool attack = d > 0;
        switch (cs.mode) {
          case 0:
            if (attack) onepole(cs.attack_coef, d, gt);
            else ramp(count1, step1, cs.release_coef, cs.release_inv, d, gt);
            break;
          case 1:
            if (attack) ramp(count2, step2, cs.attack_coef, cs.attack_inv, d, gt);
            else ramp(count1, step1, cs.release_coef, cs.release_inv, d, gt);
            break;
          case 2:
            onepole(attack ? cs.attack_coef : cs.release_coef, d, gt);
            break;
          default:
            if (attack) ramp(count1, step1, cs.attack_coef, cs.attack_inv, d, gt);
            else onepole(cs.release_coef, d, gt);
        }
      }
      for (size_t c = 0; c < nsig; ++c) {
        line[c][write_idx] = sig[c][at];
        const double x = line[c][read_idx];
        if (st.bypass) {
          out[c][at] = x;
          continue;
        }
        const double y = x * gain * os.autogain_s;
        const double e = std::fabs(y), dd = senv[c] - e;
        senv[c] = dd < 0 ? e : e + (dd * 3358) / 3360;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sg[c] = sg[c] > lt ? lt : lt + 0.992395437262357 * (sg[c] - lt);
        out[c][at] = (y * sg[c] * os.wet_s + x * os.dry_s) * os.postgain_s;
      }
      if (++read_idx == len) read_idx = 0;
      if (++write_idx == len) write_idx = 0;
    }
  }
  return out;
}

inline std::unique_ptr<tavik::Object> make(const std::string& box, const tavik::PatcherOptions& opts = {}) {
  std::string err;
  auto obj = tavik::Object::create(box, &err, opts);
  EXPECT_TRUE(obj) << err;
  tavik::Host::get().pump();
  return obj;
}

struct Case {
  const char* what;
  Settings st;
  int nsig, nkey;  // channels per inlet (the one-signal classes: 1 and 0 or 1)
  double sr;
  long vs;
};

// Settings built in place: S([](Settings& s) { s.thresh = -20; })
template <class F>
Settings S(F f) {
  Settings s;
  f(s);
  return s;
}

// The cases every member runs, as the class can take them: one channel per
// inlet for the one-signal classes, no key or first-channel case where the
// class has no such attribute.
inline std::vector<Case> family_cases(const ModelClass& cls) {
  const Case all[] = {
      {"defaults: fade-ins, ratio 1", Settings{}, 2, 0, 48000, 64},
      {"-20 dB ratio 4", S([](Settings& s) { s.thresh = -20, s.ratio = 4; }), 3, 0, 48000, 64},
      {"smooth", S([](Settings& s) { s.thresh = -30, s.ratio = 6, s.mode = 1, s.attack = 5, s.release = 40; }), 2, 0,
       44100, 64},
      {"hard, auto, mix", S([](Settings& s) { s.thresh = -24, s.ratio = 3, s.mode = 2, s.attack = 12, s.autocomp = 1,
                                               s.mix = 60, s.postgain = -3; }), 2, 0, 48000, 128},
      {"smooth hard, lookahead", S([](Settings& s) { s.thresh = -18, s.ratio = 10, s.mode = 3, s.attack = 2,
                                                      s.release = 80, s.lookahead = 1; }), 4, 0, 96000, 64},
      {"key", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.key = 1; }), 4, 2, 48000, 64},
      {"hoa", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.hoa = 1; }), 3, 0, 48000, 64},
      {"hoa with key", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.hoa = 1, s.key = 1; }), 2, 3, 48000, 32},
      {"bypass with lookahead", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.bypass = 1, s.lookahead = 1; }), 2,
       0, 48000, 64},
      // A block of exactly the compressors' read distance: the delay of 17 holds.
      {"blksize 17", S([](Settings& s) { s.thresh = -20, s.ratio = 4, s.lookahead = 1; }), 1, 0, 48000, 17},
  };
  std::vector<Case> cases;
  for (Case c : all) {
    if ((c.st.hoa && !cls.has_hoa) || (c.st.key && !cls.has_key)) continue;
    if (cls.one_signal) c.nsig = 1, c.nkey = std::min(c.nkey, 1);
    cases.push_back(c);
  }
  return cases;
}

// Each case through the class and through the model, 300 vectors of a swelling
// tone (a second tone on the key inlet), compared sample by sample.
inline void expect_model(const ModelClass& cls, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(cls.name + ": " + c.what);
    auto obj = make(c.st.box(cls));
    ASSERT_TRUE(obj);
    obj->dsp_start(c.sr, c.vs, {c.nsig, c.nkey});
    const size_t frames = static_cast<size_t>(c.vs) * 300;
    const Chans sig = signal(c.nsig, frames, 0.9);
    const Chans key = c.nkey ? signal(c.nkey, frames, 0.7, 5) : Chans(1, std::vector<double>(frames, 0.0));
    const Chans got = obj->process({sig, key}, frames);
    const Chans want = model(cls, c.st, c.sr, c.vs, sig, key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
  }
}

inline t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}

// What tavik-host prints for these arguments; the run must succeed. The
// output comes through a pipe: test processes run side by side, and a shared
// file would hand one the other's text.
inline std::string run_host(const std::string& args) {
  const std::string cmd = std::string(TAVIK_HOST_BIN) + " " + args + " 2>&1";
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_TRUE(p) << cmd;
  if (!p) return text;
  for (int ch; (ch = std::fgetc(p)) != EOF;) text += static_cast<char>(ch);
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << text;
  return text;
}

inline double peak(const Chans& c, size_t from = 0) {
  double p = 0;
  for (auto& ch : c)
    for (size_t i = from; i < ch.size(); ++i) p = std::max(p, std::fabs(ch[i]));
  return p;
}

}  // namespace comp_model
