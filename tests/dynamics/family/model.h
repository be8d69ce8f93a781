// The compressor family's signal path written out sample by sample, straight
// from the algorithm, for any member: the tests compare each class with it bit
// for bit. It shares no code with the classes: the section's laws are written
// out here too, so a fault in a law shows in every class's audio and not only
// where a section test pins a number. A ModelClass says what the member
// changes; Settings are attribute values, applied as box arguments in the
// order box() writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

inline double clip(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// The compressor section, its laws written out again here as they are
// written down, in their order of operations, so that a fault in a law shows
// in the audio of every class that uses it. R is `ratio`, T `thresh_eff`, K
// `knee`, S `time_scale`; times in ms, levels linear.
struct Section {
  double sr = 48000.0;
  double thresh = 0, thresh_eff = 0, knee_hi = 0, knee_lo_db = 0, knee_lo = 0;
  double attack = 0, release = 0, attack_min = 0, release_min = 0;
  double attack_coef = 0, release_coef = 0, attack_inv = 0, release_inv = 0;
  double ratio_inv = 0, ratio = 0, slope_knee = 0, slope = 0, gain_above = 0, gain_knee = 0;
  bool auto_on = false;
  double autogain = 0, autogain_target = 0, knee = 0, time_scale = 0;
  long mode = 0;
  bool over_thousand = false;  // ramp lengths ms·sr/1000, not ms·sr·0.001

  void threshold_law(double t) {
    thresh = t;
    const double T = t + clip(ratio * 0.5 - 0.5, 0, 1) * clip(0.6 * t, -3.6, 0);
    thresh_eff = T;
    knee = clip(-0.4166666666666667 * T, 0, 5);
    knee_hi = std::pow(10.0, (T + knee) * 0.05);
    knee_lo_db = T - knee;
    knee_lo = std::pow(10.0, knee_lo_db * 0.05);
    time_scale = -0.030851064 * T + 2.787446809;
    gain_above = std::pow(10.0, (1 - ratio_inv) * 0.05 * T);
    gain_knee = std::pow(10.0, (1 - ratio_inv) * 0.025 * knee_lo_db);
    gain_compensation_law();
  }

  void ratio_law(double r) {
    ratio = r;
    ratio_inv = 1 / r;
    slope = ratio_inv + -1.0;
    slope_knee = slope * 0.5;
    threshold_law(thresh);
    gain_compensation_law();
  }

  void gain_compensation_law() {
    const double c1 = clip(-0.125 * thresh_eff, 0, 1);
    const double c2 = clip(0.1 * attack, 0, 1);
    const double c3 = clip(-0.8888888888888888 * ratio + 0.8888888888888888, -8, 0);
    const double c = c1 * (c2 * c3);
    autogain = std::pow(10.0, (thresh_eff - c) * (1 - ratio_inv) * -0.05);
    autogain_target = auto_on ? autogain : 1.0;
  }

  // The one-pole forms take the time as it came, the ramps the stored one.
  void attack_law(double a) {
    attack = a > attack_min ? a : attack_min;
    if (mode == 0 || mode == 2) {
      const double v = a * sr / (time_scale * 1000);
      const double n = v > 2.0 ? v : 2.0;
      attack_inv = 1 / n;
      attack_coef = (n - 2) / n;
    } else {
      const double held = a > attack_min ? a : attack_min;
      const double N = over_thousand ? held * sr / 1000 : held * sr * 0.001;
      attack_coef = N;
      attack_inv = 1 / N;
    }
    gain_compensation_law();
  }

  void release_law(double r) {
    release = r > release_min ? r : release_min;
    if (mode == 2 || mode == 3) {
      const double v = sr * r / (time_scale * 1000);
      const double n = v > 2.0 ? v : 2.0;
      release_inv = 1 / n;
      release_coef = (n - 2) / n;
    } else {
      const double held = r > 1.0 ? r : 1.0;
      const double N = over_thousand ? held * sr / 1000 : sr * held * 0.001;
      release_coef = N;
      release_inv = 1 / N;
    }
  }

  void mode_law(long m) {
    mode = m < 0 ? 0 : m > 3 ? 3 : m;
    attack_law(attack);
    release_law(release);
  }

  void auto_switch(bool on) {
    auto_on = on;
    autogain_target = auto_on ? autogain : 1.0;
  }

  // The constructors' order, at 48 kHz; `fixed` stores the ratio 100 and its
  // exponents where the others set ratio 1.
  void create(bool fixed) {
    thresh = 0;
    threshold_law(0);
    attack = 0;
    attack_law(0);
    attack_min = 2000 / sr;
    attack = attack > attack_min ? attack : attack_min;
    release_min = 2000 / sr;
    release = release > release_min ? release : release_min;
    release = 230 > release_min ? 230 : release_min;
    release_law(230);
    if (fixed) ratio_inv = 0.01, ratio = 100.0, slope_knee = -0.495, slope = -0.99;
    else ratio_inv = ratio = 1.0, slope_knee = slope = 0;
    threshold_law(thresh);
    gain_compensation_law();
    auto_on = false;
    autogain_target = 1.0;
  }

  // DSP start at rate `rate`: the minima follow it, and the times held are
  // raised to them before the attack and release laws run again.
  void dsp_start(double rate) {
    sr = rate;
    attack_min = 2000 / sr;
    attack = attack_min > attack ? attack_min : attack;
    release_min = 2000 / sr;
    release = release_min > release ? release_min : release;
    attack_law(attack);
    release_law(release);
  }

  // The target gain for a detected level p.
  double curve(double p) const {
    if (p < knee_lo) return 1.0;
    if (p < knee_hi) return std::pow(p, slope_knee) * gain_knee;
    return std::pow(p, slope) * gain_above;
  }
};

// Post gain, mix and their smoothed values; the laws as the section's.
struct Output {
  double postgain = 0, postgain_lin = 1.0, postgain_s = 0;
  double mix = 100, dry = 0, dry_s = 0, wet = 1.0, wet_s = 0;
  double autogain_s = 0, smooth_coef = 0;

  void postgain_law(double v) {
    if (std::isnan(v)) return;
    if (v < -40) postgain = -40, postgain_lin = 0.01;
    else if (v > 40) postgain = 40, postgain_lin = 100.0;
    else postgain = v, postgain_lin = std::pow(10.0, 0.05 * v);
  }

  void mix_law(double m) {
    mix = clip(m, 0, 100);
    const double p = mix / 100;
    wet = std::cos(p * 3.141592653589793) * -0.5 + 0.5;
    dry = std::cos((1 - p) * 3.141592653589793) * -0.5 + 0.5;
  }

  void dsp_start(double sr) {
    const double n = sr * 10 * 0.001;
    smooth_coef = (n - 2) / n;
  }

  // Each sample, before anything else.
  void step(double autogain_target) {
    postgain_s = (postgain_s - postgain_lin) * smooth_coef + postgain_lin;
    dry_s = (dry_s - dry) * smooth_coef + dry;
    wet_s = (wet_s - wet) * smooth_coef + wet;
    autogain_s = (autogain_s - autogain_target) * smooth_coef + autogain_target;
  }
};

// Vectors are `blksize` long; sig and keysig are the channels of the two inlets.
inline Chans model(const ModelClass& cls, const Settings& st, double sr, long blksize, const Chans& sig,
                   const Chans& keysig) {
  auto num = [](double v) { return std::stod(std::to_string(v)); };  // as parsed back from the box
  Section cs;
  Output os;
  os.wet = cls.wet;
  os.mix = cls.mix;
  os.dry = cls.dry;
  cs.over_thousand = cls.over_thousand;
  cs.create(cls.fixed_ratio);
  if (cls.auto_always) cs.auto_switch(true);
  // The box arguments through the setters, each after the class's clip.
  cs.threshold_law(clip(num(st.thresh), -48, 0));
  if (cls.has_ratio) cs.ratio_law(clip(num(st.ratio), 1, 10));
  cs.release_law(clip(num(st.release), cs.release_min, 2000));
  os.postgain_law(clip(num(st.postgain), -40, 40));
  if (cls.has_mix) os.mix_law(clip(num(st.mix), 0, 100));
  if (cls.has_auto) cs.auto_switch(st.autocomp != 0);
  cs.mode_law(st.mode);
  if (st.attack >= 0) cs.attack_law(clip(num(st.attack), cs.attack_min, cls.attack_max));
  cs.dsp_start(sr);
  os.dsp_start(sr);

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
      os.step(cs.autogain_target);

      if (first_channel) {
        follow(level, detsrc[0][at]);
      } else {
        level = 0;
        for (size_t c = 0; c < detsrc.size(); ++c) {
          follow(env[c], detsrc[c][at]);
          if (env[c] > level) level = env[c];
        }
      }
      const double gt = cs.curve(level);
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
