// The dynamics family's signal path written out sample by sample, straight
// from the algorithm, for any member: the tests compare each class with it bit
// for bit. It shares no code with the classes: the section's laws are written
// out here too, in their written order of operations, so a fault in a law
// shows in every class's audio and not only where a section test pins a
// number. A ModelClass says what a member changes in the chain; Settings are
// the attribute values of one run, applied in their order as the box
// arguments box() writes.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace family {

using Chans = std::vector<std::vector<double>>;

// One attribute and its value: "@name value" among the box arguments.
struct Setting {
  std::string name;
  double value;
};
using Settings = std::vector<Setting>;

// What a member changes in the shared chain. The numbers that differ are
// fields; the attributes it takes decide which settings reach it.
struct ModelClass {
  std::string name;
  std::vector<std::string> attrs;     // its attributes, the meter aside
  bool one_signal = false;            // one channel per inlet; the envelope is the level itself
  double rise_num = 3, rise_den = 5;  // a rising envelope: v + (d·rise_num)/rise_den
  long distance = 17;                 // lookahead read distance
  double attack_max = 900;            // upper clip of "attack"
  double start_gain = 0.0;            // the gain at every DSP start
  bool over_thousand = false;         // ramp lengths ms·sr/1000, not ms·sr·0.001
  bool fixed_ratio = false;           // ratio 100 stored by the constructor, no ratio law
  bool auto_always = false;           // gain compensation on from creation, no switch
  double mix = 100, wet = 1.0, dry = 0.0;  // creation values, stored as they are

  bool takes(std::string_view attr) const {
    for (const std::string& a : attrs)
      if (a == attr) return true;
    return false;
  }
};

inline const ModelClass kMcsKyComp{.name = "mcs.ky.comp~",
                                   .attrs = {"thresh", "ratio", "attack", "release", "postgain", "auto", "mix",
                                             "mode", "bypass", "hoa", "key", "lookahead"}};
inline const ModelClass kKyComp{.name = "ky.comp~",
                                .attrs = {"thresh", "ratio", "attack", "release", "postgain", "auto", "mix", "mode",
                                          "bypass", "key", "lookahead"},
                                .one_signal = true,
                                .start_gain = 1.0};
inline const ModelClass kMcsKyKomp{
    .name = "mcs.ky.komp~",
    .attrs = {"thresh", "ratio", "attack", "release", "postgain", "mode", "bypass", "hoa", "lookahead"},
    .attack_max = 10,
    .over_thousand = true,
    .auto_always = true,
    .mix = 50,
    .wet = 0.5,
    .dry = 0.5};
// The limiters' rise v + d/3 is the form above with d·1, which is d.
inline const ModelClass kMcsKyLim{.name = "mcs.ky.lim~",
                                  .attrs = {"thresh", "attack", "release", "postgain", "auto", "mix", "mode", "bypass",
                                            "hoa", "key", "lookahead"},
                                  .rise_num = 1,
                                  .rise_den = 3,
                                  .distance = 10,
                                  .fixed_ratio = true};
inline const ModelClass kKyLim{.name = "ky.lim~",
                               .attrs = {"thresh", "attack", "release", "postgain", "auto", "mix", "mode", "bypass",
                                         "key", "lookahead"},
                               .one_signal = true,
                               .rise_num = 1,
                               .rise_den = 3,
                               .distance = 10,
                               .start_gain = 1.0,
                               .fixed_ratio = true};

// The shortest text that reads back as the same double, so that the box
// gives the class exactly the value the model uses.
inline std::string text(double v) {
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// The box text of one run: a dump name, then the settings in their order.
inline std::string box(const std::string& head, const Settings& st) {
  std::string b = head;
  for (const Setting& s : st) b += " @" + s.name + " " + text(s.value);
  return b;
}
inline std::string box(const ModelClass& cls, const Settings& st) { return box(cls.name + " ref", st); }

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

// One object's state before its first DSP start: creation, then the
// settings through the setters, each value first clipped to the class's range
// as the host clips it (from creation on at 48 kHz).
struct Created {
  Section cs;
  Output os;
  bool bypass = false, hoa = false, key = false, lookahead = false;

  Created(const ModelClass& cls, const Settings& st) {
    os.mix = cls.mix, os.wet = cls.wet, os.dry = cls.dry;
    cs.over_thousand = cls.over_thousand;
    cs.create(cls.fixed_ratio);
    if (cls.auto_always) cs.auto_switch(true);
    for (const Setting& s : st) {
      if (!cls.takes(s.name)) throw std::invalid_argument(cls.name + " has no attribute " + s.name);
      const double v = s.value;
      if (s.name == "thresh") cs.threshold_law(clip(v, -48, 0));
      else if (s.name == "ratio") cs.ratio_law(clip(v, 1, 10));
      else if (s.name == "attack") cs.attack_law(clip(v, cs.attack_min, cls.attack_max));
      else if (s.name == "release") cs.release_law(clip(v, cs.release_min, 2000));
      else if (s.name == "postgain") os.postgain_law(clip(v, -40, 40));
      else if (s.name == "auto") cs.auto_switch(v != 0);
      else if (s.name == "mix") os.mix_law(clip(v, 0, 100));
      else if (s.name == "mode") cs.mode_law(static_cast<long>(v));
      else if (s.name == "bypass") bypass = v != 0;
      else if (s.name == "hoa") hoa = v != 0;
      else if (s.name == "key") key = v != 0;
      else if (s.name == "lookahead") lookahead = v != 0;
      else throw std::invalid_argument("the model has no law for " + s.name);
    }
  }
};

// The gain smoother: one-pole steps and two ramp slots, in the behaviour of
// the stage's mode; the attack side is the gain rising (an expander) or
// falling (a compressor). With Restart, a ramp goes on only toward the same
// target, with the same length and on the same side as it started, and
// otherwise starts afresh from the current gain; without, only toward the
// same target. K holds mode, attack_coef, attack_inv, release_coef, release_inv.
template <bool RisingAttack, bool Restart>
struct Smoother {
  double gain = 0, last_target = 0, step1 = 0, step2 = 0, len1 = 0, len2 = 0;
  int count1 = 0, count2 = 0;
  bool side1 = false, side2 = false;

  void ramp(int& count, double& step, double& len, bool& side, bool attack, double N, double f, double d,
            double gt) {
    if (last_target != gt || (Restart && (len != N || side != attack))) {
      step = f * d;
      count = 0;
      len = N;
      side = attack;
    }
    last_target = gt;
    const double k = N - 1 - count;
    gain = k > 0 ? k * step + gt : gt;
    if (N > static_cast<double>(count)) count = count + 1;
  }

  void onepole(double a, double d, double gt) {
    gain = gt + a * d;
    last_target = gain;
  }

  template <class K>
  void toward(double gt, const K& s) {
    const double d = gain - gt;
    if (d == 0) return;
    const bool attack = RisingAttack ? d < 0 : d > 0;
    switch (s.mode) {
      case 0:
        if (attack) onepole(s.attack_coef, d, gt);
        else ramp(count1, step1, len1, side1, false, s.release_coef, s.release_inv, d, gt);
        break;
      case 1:
        if (attack) ramp(count2, step2, len2, side2, true, s.attack_coef, s.attack_inv, d, gt);
        else ramp(count1, step1, len1, side1, false, s.release_coef, s.release_inv, d, gt);
        break;
      case 2:
        onepole(attack ? s.attack_coef : s.release_coef, d, gt);
        break;
      default:
        if (attack) ramp(count1, step1, len1, side1, true, s.attack_coef, s.attack_inv, d, gt);
        else onepole(s.release_coef, d, gt);
    }
  }
};
// The compressor's, as written: the attack side falling.
using GainSmoother = Smoother<false, false>;

// The class's output for these settings, started at rate sr with vectors of
// `blksize`; sig and keysig are the channels of the two inlets.
inline Chans model(const ModelClass& cls, const Settings& st, double sr, long blksize, const Chans& sig,
                   const Chans& keysig) {
  Created x(cls, st);
  Section& cs = x.cs;
  Output& os = x.os;
  cs.dsp_start(sr);
  os.dsp_start(sr);

  const size_t nsig = sig.size(), frames = sig[0].size();
  const Chans& detsrc = x.key ? keysig : sig;
  const bool first_channel = cls.one_signal || x.hoa;
  std::vector<double> env(detsrc.size(), 0.0), senv(nsig, 0.0), sg(nsig, 0.0);
  // The line is one vector long and read `distance` behind, so that vectors
  // of blksize start writing at 0 and reading at blksize − distance. A block of
  // exactly the distance keeps its delay with a line one sample longer, whose
  // positions then run on across vectors.
  const long len = blksize > cls.distance ? blksize : cls.distance + 1;
  long write_idx = 0;
  Chans line(nsig, std::vector<double>(static_cast<size_t>(len), 0.0));
  double level = 0;
  GainSmoother gs;
  gs.gain = cls.start_gain;
  Chans out(nsig, std::vector<double>(frames));

  auto follow = [&](double& e, double sample) {
    const double v = std::fabs(sample), d = e - v;
    if (d <= 0) e = v + (d * cls.rise_num) / cls.rise_den;
    else e = v + (d * 3358) / 3360;
  };

  for (size_t start = 0; start < frames; start += static_cast<size_t>(blksize)) {
    long read_idx = x.lookahead ? (write_idx + len - cls.distance) % len : write_idx;
    for (long i = 0; i < blksize; ++i) {
      const size_t at = start + static_cast<size_t>(i);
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
      gs.toward(cs.curve(level), cs);

      for (size_t c = 0; c < nsig; ++c) {
        line[c][write_idx] = sig[c][at];
        const double xd = line[c][read_idx];
        if (x.bypass) {
          out[c][at] = xd;
          continue;
        }
        const double y = xd * gs.gain * os.autogain_s;
        const double e = std::fabs(y), dd = senv[c] - e;
        senv[c] = dd < 0 ? e : e + (dd * 3358) / 3360;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sg[c] = sg[c] > lt ? lt : lt + 0.992395437262357 * (sg[c] - lt);
        out[c][at] = (y * sg[c] * os.wet_s + xd * os.dry_s) * os.postgain_s;
      }
      if (++read_idx == len) read_idx = 0;
      if (++write_idx == len) write_idx = 0;
    }
  }
  return out;
}

}  // namespace family
