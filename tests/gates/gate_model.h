// The gates written out sample by sample from their algorithm, sharing no
// code with the classes: the section's laws, the constructor's literals and
// order, the DSP start, the detector, the low-pass, the target with hold,
// the gain smoother and the output order, each in its written order of
// operations. Settings are applied as the box arguments do: through the
// attribute's clip as a creation leaves it, then the law.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "dynamics/family/model.h"  // Chans, Setting(s), text, clip

namespace gatemodel {

using family::Chans;
using family::clip;
using family::Setting;
using family::Settings;

// Chooses the detector and output order used in model: with one_signal set, the first detection
// channel is followed and low-passed; without it, the loudest per-channel envelope (or channel 0
// alone under hoa) goes to the target unfiltered.
struct GateClass {
  std::string name;
  bool one_signal;  // one envelope, low-passed before the comparison
};
inline const GateClass kMcsKyGate{"mcs.ky.gate~", false};
inline const GateClass kKyGate{"ky.gate~", true};

// Builds the box text a class is created from, e.g. kKyGate with thresh then att gives "ky.gate~
// ref @thresh … @att …", in the order of the settings.
inline std::string box(const GateClass& cls, const Settings& st) {
  std::string b = cls.name + " ref";
  for (const Setting& s : st) b += " @" + s.name + " " + family::text(s.value);
  return b;
}

struct Gate {
  double sr = 48000;
  double thresh = 0, thresh_lin = 0, attack = 0, release = 0, attack_min = 0, release_min = 0;
  double attack_coef = 0, release_coef = 0, attack_inv = 0, release_inv = 0;
  double time_scale = 0, att = 0, att_lin = 0;
  double hold = 0, hold_samples = 0;
  long hold_len = 0, hold_count = 0;
  double lp_coef = 0, lp_freq = 0;
  long mode = 0;
  double postgain = 0, postgain_lin = 0, postgain_s = 0;
  double mix = 0, dry = 0, dry_s = 0, wet = 0, wet_s = 0, smooth_coef = 0;
  bool hoa = false, key = false, bypass = false;
  // the gain smoother
  double level = 0, last_target = 0, gain = 0, step1 = 0, step2 = 0;
  int count1 = 0, count2 = 0;
  double env_lp = 0;

  void seuil(double t) {
    // The time scale falls linearly with the threshold: at −60 it gives the 4.638510649 that
    // create writes literally, at 0 it gives 2.787446809.
    time_scale = -0.030851064 * t + 2.787446809;
    thresh = clip(t, -99, 0);
    // The linear threshold sits 1.5 dB below the setting, e.g. −60 gives 10^−3.075, as create
    // writes it.
    thresh_lin = std::pow(10.0, (thresh - 1.5) * 0.05);
  }
  void attenuation(double v) {
    att = clip(v, -99, 0);
    att_lin = std::pow(10.0, att * 0.05);
  }
  // Modes 0 and 2 open with a one-pole step, e.g. attack 5 ms at 48 kHz and time scale 4.6385
  // gives n ≈ 51.7 and a coefficient of about 0.961; modes 1 and 3 ramp, storing the length N in
  // samples (5 ms gives 240) and 1/N.
  void attack_step() {
    if (mode == 0 || mode == 2) {
      const double n = std::max(2.0, attack * sr / (time_scale * 1000));
      attack_coef = (n - 2) / n;
      attack_inv = 1 / n;
    } else {
      const double N = std::max(attack, 1.0) * sr / 1000;
      attack_coef = N;
      attack_inv = 1 / N;
    }
  }
  // The mirror of attack_step: modes 2 and 3 close with a one-pole step, modes 0 and 1 with a ramp
  // whose length is stored in release_coef.
  void release_step() {
    if (mode == 2 || mode == 3) {
      const double n = std::max(2.0, release * sr / (time_scale * 1000));
      release_coef = (n - 2) / n;
      release_inv = 1 / n;
    } else {
      const double N = std::max(release, 1.0) * sr / 1000;
      release_coef = N;
      release_inv = 1 / N;
    }
  }
  // The hold length truncates to whole samples, 10 ms at 48 kHz giving 480; a running hold count
  // is cut down to a shorter new length.
  void hold_law(double v) {
    hold = clip(v, 0, 5000);
    hold_samples = v * sr / 1000;
    hold_len = static_cast<long>(hold_samples);
    if (hold_count > hold_len) hold_count = hold_len;
  }
  // The coefficient of the envelope low-pass: 400 Hz at 48 kHz gives 1 + sin(−0.05236) ≈ 0.9477.
  void lp_law() { lp_coef = 1 + std::sin(-3.141592653589793 / (0.5 * sr) * lp_freq); }
  void mix_law(double m) {
    mix = clip(m, 0, 100);
    const double p = mix / 100;
    // Wet and dry always add to 1: mix 100 gives wet 1 and dry 0, and mix 50 gives 0.5 each.
    wet = std::cos(p * 3.141592653589793) * -0.5 + 0.5;
    dry = std::cos((1 - p) * 3.141592653589793) * -0.5 + 0.5;
  }

  void create() {
    mode = 0;
    sr = 48000;
    wet = 1.0;
    mix = 100;
    dry = 0;
    att_lin = 0.001;
    time_scale = 4.638510649;
    att = -60;
    thresh = -60;
    thresh_lin = std::pow(10.0, -3.075);
    attack = 5;
    release = 230;
    // The steps are computed here with mode 0 and the −60 time scale, before attack and release
    // are raised to their minimums; dsp_start computes them again at the host's rate.
    attack_step();
    hold_law(10);
    release_step();
    attack_min = 2000 / sr;
    attack = std::max(attack_min, 5.0);
    release_min = 2000 / sr;
    release = std::max(release_min, release);
    hold_count = 0;
    postgain = 0;
    postgain_lin = 1.0;
    lp_freq = 400;
    lp_law();
  }

  // One "@name value" argument: the clip a creation leaves, then the law.
  void set(const Setting& s) {
    const double v = s.value;
    // The clip here and the one inside seuil both reach −99..0; the time scale it changes reaches
    // the step coefficients only at the next mode setting or DSP start.
    if (s.name == "thresh") seuil(clip(v, -99, 0));
    else if (s.name == "att") attenuation(clip(v, -99, 0));
    else if (s.name == "attack") { attack = clip(v, attack_min, 10); attack_step(); }
    else if (s.name == "hold") hold_law(clip(v, 0, 2000));
    else if (s.name == "release") { release = clip(v, release_min, 2000); release_step(); }
    else if (s.name == "postgain") { postgain = clip(v, -40, 40); postgain_lin = std::pow(10.0, 0.05 * postgain); }
    else if (s.name == "mix") mix_law(clip(v, 0, 100));
    else if (s.name == "mode") { mode = clip(static_cast<long>(v), 0, 3); attack_step(); release_step(); }
    else if (s.name == "bypass") bypass = v != 0;
    else if (s.name == "hoa") hoa = v != 0;
    else if (s.name == "key") key = v != 0;
  }

  // Restarts the gain smoother and envelopes but not the output smoothers, and redoes every
  // rate-dependent law, so the settings take effect here whatever their order.
  void dsp_start(double rate) {
    count1 = count2 = 0;
    level = last_target = gain = 0;
    env_lp = 0;
    sr = rate;
    attack_min = 2000 / sr;
    attack = std::max(attack_min, attack);
    release_min = 2000 / sr;
    release = std::max(release_min, release);
    const double n = 10 * sr * 0.001;
    // With n = 10 ms in samples, 480 at 48 kHz, the output smoothers move 2/480 of their gap per
    // sample.
    smooth_coef = (n - 2) / n;
    lp_law();
    attack_step();
    hold_law(hold);
    release_step();
  }

  static double follow(double env, double x) {
    const double v = std::fabs(x), d = env - v;
    // A rising input pulls the envelope 40% of the way to |x| in one sample; a falling one lets it
    // decay by 2/3360 of the gap, e.g. from 1 to 0.999405 on silence.
    return d <= 0 ? v + (d * 3) / 5 : v + (d * 3358) / 3360;
  }

  double target(double L) {
    // Once opened, the gate stays open for hold_len further samples whatever the level, then
    // compares again.
    if (hold_count != 0) {
      hold_count = hold_count - 1;
      return 1.0;
    }
    if (L < thresh_lin) return att_lin;
    hold_count = hold_len;
    return 1.0;
  }

  void ramp(int& count, double& step, double N, double f, double d, double gt) {
    if (last_target != gt) {
      // The step is set only when the target changes: gain 0 toward 1 over N = 240 gives step
      // −1/240, so the first gain is 1/240 and the gain reaches the target after 240 samples.
      step = f * d;
      count = 0;
    }
    last_target = gt;
    const double k = N - 1 - count;
    gain = k > 0 ? k * step + gt : gt;
    if (N > static_cast<double>(count)) count = count + 1;
  }
  void onepole(double a, double d, double gt) {
    gain = gt + a * d;
    // Storing the gain rather than the target means a ramp that follows compares its target with
    // this gain.
    last_target = gain;
  }
  // The attack side is the gain rising: the gate opening.
  void toward(double gt) {
    const double d = gain - gt;
    // An exact match leaves the counters and last_target untouched.
    if (d == 0) return;
    const bool attack_side = d < 0;
    // count1 serves the release ramp in modes 0 and 1 and the attack ramp in mode 3; count2 serves
    // only mode 1's attack.
    switch (mode) {
      case 0:
        if (attack_side) onepole(attack_coef, d, gt);
        else ramp(count1, step1, release_coef, release_inv, d, gt);
        break;
      case 1:
        if (attack_side) ramp(count2, step2, attack_coef, attack_inv, d, gt);
        else ramp(count1, step1, release_coef, release_inv, d, gt);
        break;
      case 2:
        onepole(attack_side ? attack_coef : release_coef, d, gt);
        break;
      default:
        if (attack_side) ramp(count1, step1, attack_coef, attack_inv, d, gt);
        else onepole(release_coef, d, gt);
    }
  }
};

// The class's output for these settings at rate sr; sig and keysig are the
// channels of the two inlets. gains, when given, receives the gain per sample.
inline Chans model(const GateClass& cls, const Settings& st, double sr, const Chans& sig, const Chans& keysig,
                   std::vector<double>* gains = nullptr) {
  Gate g;
  g.create();
  for (const Setting& s : st) g.set(s);
  g.dsp_start(sr);
  // Frames are counted on the first signal channel, so sig must have one; the detector reads the
  // key inlet when key is set.
  const size_t frames = sig[0].size();
  const Chans& det = g.key ? keysig : sig;
  std::vector<double> env(det.size(), 0.0);
  Chans out(sig.size(), std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i) {
    // The smoothed postgain, dry and wet start at 0, so output fades in over the first ten
    // milliseconds or so.
    g.postgain_s = (g.postgain_s - g.postgain_lin) * g.smooth_coef + g.postgain_lin;
    g.dry_s = (g.dry_s - g.dry) * g.smooth_coef + g.dry;
    g.wet_s = (g.wet_s - g.wet) * g.smooth_coef + g.wet;
    double L;
    if (cls.one_signal) {
      g.level = Gate::follow(g.level, det[0][i]);
      g.env_lp = (g.env_lp - g.level) * g.lp_coef + g.level;
      L = g.env_lp;
    } else if (g.hoa) {
      g.level = Gate::follow(g.level, det.empty() ? 0.0 : det[0][i]);
      L = g.level;
    } else {
      // Without hoa, each channel keeps its own envelope and the level is their maximum this
      // sample.
      g.level = 0;
      for (size_t c = 0; c < det.size(); ++c) {
        env[c] = Gate::follow(env[c], det[c][i]);
        if (env[c] > g.level) g.level = env[c];
      }
      L = g.level;
    }
    g.toward(g.target(L));
    if (gains) gains->push_back(g.gain);
    for (size_t c = 0; c < sig.size(); ++c) {
      const double x = sig[c][i];
      // The two output formulas keep each class's own order of multiplication, which bit-for-bit
      // comparison depends on.
      if (g.bypass) out[c][i] = x;
      else if (cls.one_signal) out[c][i] = (x * (g.gain * g.wet_s + g.dry_s)) * g.postgain_s;
      else out[c][i] = ((g.wet_s * g.gain + g.dry_s) * x) * g.postgain_s;
    }
  }
  return out;
}

// Bursts of a tone that cross the gate's thresholds both ways, over a quiet
// floor near −80 dBFS, different per channel.
inline double burst(int chan, size_t i, double amp) {
  const double t = static_cast<double>(i) / 48000.0;
  // Time is taken at 48 kHz whatever the rate; each channel's cycle is 13 ms longer, spending 40%
  // at full tone, 10% at 1% and the rest off.
  const double period = 0.05 + 0.013 * chan;
  const double phase = std::fmod(t + 0.007 * chan, period) / period;
  const double on = phase < 0.4 ? 1.0 : phase < 0.5 ? 0.01 : 0.0;
  // The 1e-4 hum is the floor near −80 dBFS that keeps the detector from reaching silence.
  return amp * on * std::sin(2 * M_PI * (300.0 + 70.0 * chan) * t + chan) + 1e-4 * std::sin(2 * M_PI * 57.0 * t);
}

inline Chans bursts(int chans, size_t frames, double amp, int seed = 0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (int c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) s[c][i] = burst(c + seed, i, amp);
  return s;
}

}  // namespace gatemodel
