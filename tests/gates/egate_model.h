// The expander-gates written out sample by sample, sharing no code with the
// classes: the expander's laws and smoother of the expander-compressor's model
// (ExpModel, RisingSmoother), the expander-gates' own constructor order and
// DSP start, the detector, and each class's output in its association.
// Settings are applied as the box arguments do: through the attribute's clip
// as a creation leaves it, then the law.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynamics/family/ecomp_model.h"  // ExpModel, RisingSmoother
#include "gates/gate_model.h"             // GateClass, follow, bursts

namespace egatemodel {

using family::clip;
using family::Setting;
using family::Settings;
using gatemodel::Chans;
using gatemodel::GateClass;

inline const GateClass kMcsKyEgate{"mcs.ky.egate~", false};
inline const GateClass kKyEgate{"ky.egate~", true};

struct Egate {
  family::ExpModel es;
  family::RisingSmoother g;
  double level = 0;
  double postgain = 0, postgain_lin = 1, postgain_s = 0;
  double mix = 100, dry = 0, dry_s = 0, wet = 1, wet_s = 0, smooth_coef = 0;
  bool hoa = false, key = false, bypass = false;

  void create() {
    es.sr = 48000;
    es.thresh = -20, es.ratio_inv = es.ratio = 1, es.att = -50, es.att_lin = std::pow(10.0, -2.5);
    es.threshold_law(-20);
    es.ratio_law(1);
    es.hold = 10, es.user_attack = 5, es.user_release = 230;
    es.attack_min = 2000 / es.sr;
    es.rise_time = family::ExpModel::mx(es.rise_time, es.attack_min);
    es.release_min = 2000 / es.sr;
    es.fall_time = family::ExpModel::mx(es.release_min, es.fall_time);
    es.rise_law(es.user_attack);
    es.hold_law(es.hold);
    es.fall_law(es.user_release);
  }

  void set(const Setting& s) {
    const double v = s.value;
    if (s.name == "thresh") es.threshold_law(clip(v, -60, 0));
    else if (s.name == "ratio") es.ratio_law(clip(v, 0.01, 3));
    else if (s.name == "att") es.att_law(clip(v, -60, 0));
    else if (s.name == "hold") es.hold_law(clip(v, 0, 2000));
    else if (s.name == "attack") es.attack_attr(clip(v, es.attack_min, 1000));
    else if (s.name == "release") es.release_attr(clip(v, es.release_min, 2000));
    else if (s.name == "mode") es.mode_law(static_cast<long>(v));
    else if (s.name == "postgain") {
      postgain = clip(v, -40, 40);
      postgain_lin = std::pow(10.0, postgain * 0.05);
    } else if (s.name == "mix") {
      mix = clip(v, 0, 100);
      const double p = mix / 100;
      wet = std::cos(p * 3.141592653589793) * -0.5 + 0.5;
      dry = std::cos((1 - p) * 3.141592653589793) * -0.5 + 0.5;
    } else if (s.name == "bypass") bypass = v != 0;
    else if (s.name == "hoa") hoa = v != 0;
    else if (s.name == "key") key = v != 0;
    else throw std::invalid_argument("the model has no law for " + s.name);
  }

  void dsp_start(double rate) {
    g = {};
    level = 0;
    es.dsp_start(rate);
    const double n = 10 * rate * 0.001;
    smooth_coef = (n - 2) / n;
  }
};

// The class's output for these settings at rate sr; sig and keysig are the
// channels of the two inlets. gains, when given, receives the gain per sample.
inline Chans model(const GateClass& cls, const Settings& st, double sr, const Chans& sig, const Chans& keysig,
                   std::vector<double>* gains = nullptr) {
  Egate e;
  e.create();
  for (const Setting& s : st) e.set(s);
  e.dsp_start(sr);
  const size_t frames = sig[0].size();
  const Chans& det = e.key ? keysig : sig;
  std::vector<double> env(det.size(), 0.0);
  Chans out(sig.size(), std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i) {
    e.postgain_s = (e.postgain_s - e.postgain_lin) * e.smooth_coef + e.postgain_lin;
    e.dry_s = (e.dry_s - e.dry) * e.smooth_coef + e.dry;
    e.wet_s = (e.wet_s - e.wet) * e.smooth_coef + e.wet;
    if (cls.one_signal || e.hoa) {
      e.level = gatemodel::Gate::follow(e.level, det.empty() ? 0.0 : det[0][i]);
    } else {
      e.level = 0;
      for (size_t c = 0; c < det.size(); ++c) {
        env[c] = gatemodel::Gate::follow(env[c], det[c][i]);
        if (env[c] > e.level) e.level = env[c];
      }
    }
    e.g.toward(e.es.target(e.level), e.es);
    if (gains) gains->push_back(e.g.gain);
    for (size_t c = 0; c < sig.size(); ++c) {
      const double x = sig[c][i];
      if (e.bypass) out[c][i] = x;
      else if (cls.one_signal) out[c][i] = (e.g.gain * x * e.wet_s + x * e.dry_s) * e.postgain_s;
      else out[c][i] = (e.wet_s * e.g.gain + e.dry_s) * (x * e.postgain_s);
    }
  }
  return out;
}

}  // namespace egatemodel
