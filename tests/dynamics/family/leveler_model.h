// The leveler written out sample by sample from its algorithm, for the tests
// to compare the class with bit for bit. The low stage takes the expander
// model of ecomp_model.h with the leveler's ranges, the high stage the
// family model's section; neither shares code with the class.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynamics/family/ecomp_model.h"

namespace family {

// The object after creation and its settings (each clipped by the host first).
struct LevelerCreated {
  ExpModel es;
  Section cs;
  Output os;
  bool bypass = false, hoa = false, lookahead = false;

  explicit LevelerCreated(const Settings& st) {
    es.thresh_lo = -110, es.ratio_lo = 1, es.ratio_hi = 10;
    es.attack_min = es.release_min = 2000 / es.sr;
    es.thresh = -110, es.ratio = 4.5, es.hold = 20, es.user_attack = 1, es.user_release = 10;
    es.att = -14, es.att_lin = std::pow(10.0, -14 * 0.05);
    es.threshold_law(-110);
    es.ratio_law(4.5);
    es.hold_law(20);
    cs.create(true);
    cs.auto_on = true;
    cs.autogain_target = 1.0;
    os.mix_law(50);
    for (const Setting& s : st) apply(s);
  }

  void apply(const Setting& s) {
    const double v = s.value, amin = es.attack_min;
    if (s.name == "lothresh") es.threshold_law(clip(v, -110, 0));
    else if (s.name == "loattack") es.attack_attr(clip(v, amin, 1000));
    else if (s.name == "lorelease") es.release_attr(clip(v, amin, 2000));
    else if (s.name == "lomode") es.mode_law(static_cast<long>(v));
    else if (s.name == "hithresh") cs.threshold_law(clip(v, -48, 0));
    else if (s.name == "hiattack") cs.attack_law(clip(v, amin, 10));
    else if (s.name == "hirelease") cs.release_law(clip(v, amin, 2000));
    else if (s.name == "himode") cs.mode_law(static_cast<long>(v));
    else if (s.name == "postgain") {
      os.postgain = clip(v, -40, 40);
      os.postgain_lin = std::pow(10.0, os.postgain * 0.05);
    } else if (s.name == "hoa") hoa = v != 0;
    else if (s.name == "bypass") bypass = v != 0;
    else if (s.name == "lookahead") lookahead = v != 0;
    else throw std::invalid_argument("the model has no law for " + s.name);
  }
};

// The class's output for these settings at rate sr; changes arrive before
// the sample they name (at vector boundaries, where the class reads them).
inline Chans leveler_model(const Settings& st, double sr, const Chans& in, const std::vector<Change>& changes = {}) {
  LevelerCreated x(st);
  ExpModel& es = x.es;
  Section& cs = x.cs;
  Output& os = x.os;
  cs.dsp_start(sr);
  es.attack_min = es.release_min = 2000 / sr;
  es.dsp_start(sr);
  os.dsp_start(sr);

  const size_t nch = in.size(), frames = in[0].size();
  std::vector<double> env_lo(nch, 0.0), env_hi(nch, 0.0), senv(nch, 0.0), sg(nch, 0.0);
  const size_t D = x.lookahead ? 10 : 0;
  Chans raw(nch, std::vector<double>(frames + D, 0.0)), low = raw;
  double lo_level = 0, hi_level = 0;
  RisingSmoother lg;
  GainSmoother hg;
  Chans out(nch, std::vector<double>(frames));

  auto follow = [](double& e, double sample) {
    const double v = std::fabs(sample), d = e - v;
    if (d <= 0) e = v + d / 3;
    else e = v + (d * 3358) / 3360;
  };

  size_t next = 0;
  for (size_t at = 0; at < frames; ++at) {
    for (; next < changes.size() && changes[next].at == at; ++next) x.apply(changes[next].s);
    os.step(cs.autogain_target);

    double level = 0;
    for (size_t c = 0; c < nch; ++c) {
      raw[c][at + D] = in[c][at];
      if (!x.hoa) {
        follow(env_lo[c], in[c][at]);
        if (env_lo[c] > level) level = env_lo[c];
      }
    }
    if (x.hoa) {
      follow(lo_level, in[0][at]);
      level = lo_level;
    }
    lg.toward(es.target(level), es);

    level = 0;
    for (size_t c = 0; c < nch; ++c) {
      const double y = in[c][at] * lg.gain;
      low[c][at + D] = y;
      if (!x.hoa) {
        follow(env_hi[c], y);
        if (env_hi[c] > level) level = env_hi[c];
      }
    }
    if (x.hoa) {
      follow(hi_level, low[0][at + D]);
      level = hi_level;
    }
    hg.toward(cs.curve(level), cs);

    for (size_t c = 0; c < nch; ++c) {
      if (x.bypass) {
        out[c][at] = raw[c][at];
        continue;
      }
      const double w = low[c][at] * hg.gain * os.autogain_s;
      const double e = std::fabs(w), dd = senv[c] - e;
      senv[c] = dd < 0 ? e : e + (dd * 3358) / 3360;
      const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
      sg[c] = sg[c] > lt ? lt : lt + 0.992395437262357 * (sg[c] - lt);
      out[c][at] = (w * sg[c] * os.wet_s + raw[c][at] * os.dry_s) * os.postgain_s;
    }
  }
  return out;
}

}  // namespace family
