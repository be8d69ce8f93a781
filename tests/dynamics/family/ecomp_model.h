// The multichannel expander-compressor written out sample by sample, straight
// from its algorithm, for the tests to compare the class with bit for bit. It
// shares no code with the class: the expander's laws are written out here in
// their written order of operations, and the compressor stage takes the
// family model's section (model.h), itself written apart from the class.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynamics/family/model.h"

namespace family {

// The expander section of an expander-compressor at rate sr.
struct ExpModel {
  double sr = 48000.0, attack_min = 0, release_min = 0;
  double thresh = 0, knee_hi = 0, knee_lo_db = 0, knee_lo = 0, knee = 0, floor_db = 0, floor_lin = 0;
  double rise_time = 0, fall_time = 0, attack_coef = 0, release_coef = 0, user_attack = 0, user_release = 0;
  double attack_inv = 0, release_inv = 0, ratio_inv = 0, ratio = 0, slope = 0, slope_knee = 0;
  double gain_knee = 0, gain_below = 0, floor_gain = 0, time_scale = 0, att = 0, att_lin = 0;
  double hold = 0, hold_samples = 0;
  long hold_len = 0, hold_count = 0;
  signed char mode = 0;
  // The owner's ranges: the expander-compressors', or the leveler's −110 and 1 .. 10.
  double thresh_lo = -60, ratio_lo = 0.01, ratio_hi = 3;

  static double mx(double a, double b) { return a < b ? b : a; }

  void threshold_law(double t) {
    const double a = -ratio * att;
    thresh = std::isnan(t) ? thresh_lo : clip(t, thresh_lo, 0);
    double k = clip(6 * ratio - 0.6000000000000001, 0, 3);
    if (k + thresh >= 0) k = -thresh;
    if (k >= a) k = a * 0.5;
    knee = k;
    knee_hi = std::pow(10.0, (k + thresh) * 0.05);
    knee_lo_db = thresh - k;
    knee_lo = std::pow(10.0, knee_lo_db * 0.05);
    floor_db = thresh - a;
    floor_lin = std::pow(10.0, floor_db * 0.05);
    const double b = 1 - ratio_inv;
    gain_knee = std::pow(10.0, (thresh + knee) * (0.025 * b));
    gain_below = std::pow(10.0, thresh * (0.05 * b));
    floor_gain = std::pow(10.0, (0.05 * b) * a);
    rise_coefs(rise_time);
  }

  void rise_coefs(double t) {
    const unsigned char m = static_cast<unsigned char>(mode);
    if (m == 0 || m == 2) {
      time_scale = -0.030851064 * thresh + 2.787446809;
      const double n = mx(t * sr / 1000, 2);
      attack_inv = 1 / n;
      attack_coef = (n - 2) / n;
    } else if (m == 1 || m == 3) {
      attack_coef = mx(t, attack_min) * sr / 1000;
      attack_inv = 1 / attack_coef;
    }
  }

  void rise_law(double t) {
    rise_time = t;
    rise_coefs(t);
  }

  // Every mode but 0 and 1 has a one-pole fall side in the smoother.
  void fall_law(double t) {
    fall_time = mx(t, release_min);
    if (mode != 0 && mode != 1) {
      const double n = mx(t * sr / (time_scale * 1000), 2);
      release_coef = (n - 2) / n;
      release_inv = 1 / n;
    } else {
      release_coef = t * sr / 1000;
      release_inv = 1 / release_coef;
    }
  }

  void ratio_law(double r) {
    ratio = std::isnan(r) ? ratio_lo : clip(r, ratio_lo, ratio_hi);
    if (ratio <= 1) {
      rise_time = user_attack;
      fall_law(user_release);
    } else {
      fall_law(user_attack);
      rise_time = user_release;
    }
    ratio_inv = 1 / ratio;
    slope = ratio_inv - 1;
    slope_knee = slope * 0.5;
    threshold_law(thresh);
  }

  void att_law(double v) {
    att = clip(v, -60, 0);
    att_lin = std::pow(10.0, att * 0.05);
    threshold_law(thresh);
  }

  void hold_law(double v) {
    hold = clip(v, 0, 5000);
    hold_samples = v * sr / 1000;
    hold_len = static_cast<long>(hold_samples);
    if (hold_count > hold_len) hold_count = hold_len;
  }

  void mode_law(long m) {
    mode = static_cast<signed char>(m);
    if (ratio <= 1) rise_law(user_attack), fall_law(user_release);
    else rise_law(user_release), fall_law(user_attack);
  }

  void attack_attr(double v) {
    user_attack = v;
    if (ratio <= 1) rise_law(v);
    else fall_law(v);
  }
  void release_attr(double v) {
    user_release = v;
    if (ratio > 1) rise_law(v);
    else fall_law(v);
  }

  void create() {
    attack_min = release_min = 2000 / sr;
    rise_time = mx(rise_time, attack_min);
    fall_time = mx(fall_time, release_min);
    thresh = -60, ratio_inv = ratio = 1, hold = 10, user_attack = attack_min, user_release = 230;
    att = -50, att_lin = std::pow(10.0, -2.5);
    threshold_law(-60);
    ratio_law(1);
    rise_law(user_attack);
    hold_law(hold);
    fall_law(user_release);
  }

  void dsp_start(double rate) {
    sr = rate;
    attack_min = release_min = 2000 / sr;
    rise_time = mx(rise_time, attack_min);
    fall_time = mx(fall_time, release_min);
    hold_law(hold);
    rise_law(rise_time);
    fall_law(fall_time);
  }

  double target(double L) {
    if (hold_count != 0) {
      hold_count = hold_count - 1;
      return 1.0;
    }
    if (L > knee_hi) {
      hold_count = hold_len;
      return 1.0;
    }
    if (L > knee_lo) return std::pow(L, slope_knee) * gain_knee;
    if (L > floor_lin) return std::pow(L, slope) * gain_below;
    return floor_gain;
  }
};

// The expander's gain smoother: the attack side is the gain rising, and a
// ramp restarts on another length or side (the mended rule).
using RisingSmoother = Smoother<true, true>;

// The object after creation and its settings (each clipped by the host first).
struct EcompCreated {
  ExpModel es;
  Section cs;
  Output os;
  double emix = 100, edry = 0, edry_s = 0, ewet = 1.0, ewet_s = 0;
  bool bypass = false, ebypass = false, cbypass = false, hoa = false, lookahead = false;
  bool ekey = false, ckey = false;  // ky.ecomp~

  bool ebypass_eff() const { return bypass || ebypass; }
  bool cbypass_eff() const { return bypass || cbypass; }

  explicit EcompCreated(const Settings& st) {
    es.create();
    cs.over_thousand = true;
    cs.create(false);
    for (const Setting& s : st) apply(s);
  }

  // One attribute through its setter, clipped first as the host clips it.
  void apply(const Setting& s) {
    const double v = s.value, amin = es.attack_min;
    if (s.name == "ethresh") es.threshold_law(clip(v, -60, 0));
    else if (s.name == "eratio") es.ratio_law(clip(v, 0.01, 3));
    else if (s.name == "eatt") es.att_law(clip(v, -60, 0));
    else if (s.name == "ehold") es.hold_law(clip(v, 0, 2000));
    else if (s.name == "eattack") es.attack_attr(clip(v, amin, 1000));
    else if (s.name == "erelease") es.release_attr(clip(v, amin, 2000));
    else if (s.name == "emode") es.mode_law(static_cast<long>(v));
    else if (s.name == "emix") {
      emix = clip(v, 0, 100);
      ewet = 0.5 - 0.5 * std::cos(3.141592653589793 * emix / 100);
      edry = 0.5 - 0.5 * std::cos(3.141592653589793 * (1 - emix / 100));
    } else if (s.name == "ebypass") ebypass = v != 0;
    else if (s.name == "cthresh") cs.threshold_law(clip(v, -48, 0));
    else if (s.name == "cratio") cs.ratio_law(clip(v, 1, 10));
    else if (s.name == "cattack") cs.attack_law(clip(v, amin, 900));
    else if (s.name == "crelease") cs.release_law(clip(v, amin, 2000));
    else if (s.name == "cmode") cs.mode_law(static_cast<long>(v));
    else if (s.name == "cauto") cs.auto_switch(v != 0);
    else if (s.name == "cbypass") cbypass = v != 0;
    else if (s.name == "postgain") {
      os.postgain = clip(v, -40, 40);
      os.postgain_lin = std::pow(10.0, os.postgain * 0.05);
    } else if (s.name == "mix") os.mix_law(clip(v, 0, 100));
    else if (s.name == "hoa") hoa = v != 0;
    else if (s.name == "bypass") bypass = v != 0;
    else if (s.name == "lookahead") lookahead = v != 0;
    else if (s.name == "ekey") ekey = v != 0;
    else if (s.name == "ckey") ckey = v != 0;
    else throw std::invalid_argument("the model has no law for " + s.name);
  }
};

// A setting that arrives while the signal runs, before sample `at`.
struct Change {
  size_t at;
  Setting s;
};

// The class's output for these settings at rate sr, vectors of blksize samples.
// With a key, the one-signal form ky.ecomp~: one channel, each detector its
// only envelope, the expander's source chosen at each vector's start and the
// compressor's at each sample.
inline Chans ecomp_model(const Settings& st, double sr, long blksize, const Chans& in,
                         const std::vector<Change>& changes = {}, const std::vector<double>* key = nullptr) {
  EcompCreated x(st);
  ExpModel& es = x.es;
  Section& cs = x.cs;
  Output& os = x.os;
  cs.dsp_start(sr);
  es.dsp_start(sr);
  os.dsp_start(sr);

  const size_t nch = in.size(), frames = in[0].size();
  std::vector<double> eenv(nch, 0.0), cenv(nch, 0.0), senv(nch, 0.0), sg(nch, 0.0);
  // The lookahead: the expander stage's output 17 samples earlier.
  const size_t D = x.lookahead ? 17 : 0;
  Chans line(nch, std::vector<double>(frames + D, 0.0));
  double elevel = 0, clevel = 0;
  RisingSmoother eg;
  GainSmoother cg;
  Chans out(nch, std::vector<double>(frames));

  auto follow = [](double& e, double sample) {
    const double v = std::fabs(sample), d = e - v;
    if (d <= 0) e = v + (d * 3) / 5;
    else e = v + (d * 3358) / 3360;
  };

  const bool one = key != nullptr;
  bool ekey_vector = false;
  size_t next = 0;
  for (size_t at = 0; at < frames; ++at) {
    for (; next < changes.size() && changes[next].at == at; ++next) x.apply(changes[next].s);
    if (at % static_cast<size_t>(blksize) == 0) ekey_vector = x.ekey;
    os.step(cs.autogain_target);
    x.edry_s = (x.edry_s - x.edry) * os.smooth_coef + x.edry;
    x.ewet_s = (x.ewet_s - x.ewet) * os.smooth_coef + x.ewet;

    if (one) {
      follow(elevel, ekey_vector ? (*key)[at] : in[0][at]);
    } else if (x.hoa) {
      follow(elevel, in[0][at]);
    } else {
      elevel = 0;
      for (size_t c = 0; c < nch; ++c) {
        follow(eenv[c], in[c][at]);
        if (eenv[c] > elevel) elevel = eenv[c];
      }
    }
    eg.toward(es.target(elevel), es);

    double L = 0;
    if (one && x.ebypass_eff()) {
      line[0][at + D] = in[0][at];
      if (x.ckey) {
        follow(clevel, (*key)[at]);
        L = clevel;
      } else {
        L = elevel;  // borrowed: the compressor's own envelope stands still
      }
    } else if (one) {
      const double y = in[0][at] * (eg.gain * x.ewet_s + x.edry_s);
      line[0][at + D] = y;
      follow(clevel, x.ckey ? (*key)[at] : y);
      L = clevel;
    } else if (x.ebypass_eff()) {
      for (size_t c = 0; c < nch; ++c) line[c][at + D] = in[c][at];
      L = elevel;
    } else {
      double lv = 0;
      for (size_t c = 0; c < nch; ++c) {
        const double y = (eg.gain * x.ewet_s + x.edry_s) * in[c][at];
        line[c][at + D] = y;
        if (!x.hoa) {
          follow(cenv[c], y);
          if (cenv[c] > lv) lv = cenv[c];
        }
      }
      if (x.hoa) {
        follow(clevel, line[0][at + D]);
        lv = clevel;
      }
      L = lv;
    }
    cg.toward(cs.curve(L), cs);

    for (size_t c = 0; c < nch; ++c) {
      const double xd = line[c][at];
      if (x.cbypass_eff()) {
        out[c][at] = xd;
        continue;
      }
      const double y = xd * cg.gain * os.autogain_s;
      const double e = std::fabs(y), dd = senv[c] - e;
      senv[c] = dd < 0 ? e : e + (dd * 3358) / 3360;
      const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
      sg[c] = sg[c] > lt ? lt : lt + 0.992395437262357 * (sg[c] - lt);
      out[c][at] = (y * sg[c] * os.wet_s + xd * os.dry_s) * os.postgain_s;
    }
  }
  (void)blksize;
  return out;
}

}  // namespace family
