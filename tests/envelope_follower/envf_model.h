// ky.envf~ written out sample by sample from its algorithm, sharing no code
// with the class: the high-pass design (type 2 of the biquad designer, at
// its default settings), the smoother coefficient, DSP start, and the
// per-sample chain, each in its written order of operations.
#pragma once

#include <cmath>
#include <vector>

namespace envfmodel {

struct Model {
  double sr = 48000.0;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;
  double env = 0, smooth = 0;
  double lp_coef = 0;
  double hp_freq = 50.0, hp_q = 0.7, hp_gain_db = 0.0, lp_freq = 400.0;

  Model() {
    design();
    lp_coef = coef(sr, lp_freq);
  }

  static double coef(double sr, double lp_freq) {
    return std::sin((-3.141592653589793 / (0.5 * sr)) * lp_freq) + 1.0;
  }

  // High pass: b0 = G(1 + c)/2, b1 = -G(1 + c), b2 = G(1 + c)/2 over
  // a0 = 1 + alpha; a1 = -2c/a0, a2 = (1 - alpha)/a0.
  void design() {
    const double G = std::pow(10.0, 0.05 * hp_gain_db);
    const double w0 = (hp_freq * 6.283185307179586) / sr;
    const double s = std::sin(w0), c = std::cos(w0);
    const double alpha = s / (hp_q + hp_q);
    const double a0 = 1.0 + alpha;
    b0 = G * (1.0 + c) / 2.0 / a0;
    b1 = -G * (1.0 + c) / a0;
    b2 = G * (1.0 + c) / 2.0 / a0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
  }

  void dsp_start(double rate) {
    if (rate != sr) {
      sr = rate;
      env = 0;
      smooth = 0;
      design();
    }
    lp_coef = coef(sr, lp_freq);
  }

  double step(double x) {
    if (!std::isfinite(x)) x = 0;  // the mend: a non-finite sample is silence
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    const double r = std::fabs(y);
    const double d = env - r;
    if (d <= 0) env = r;
    else env = r + d * 261.0 / 263.0;
    smooth = (smooth - env) * lp_coef + env;
    return smooth * 1.059254;
  }

  std::vector<double> run(const std::vector<double>& in) {
    std::vector<double> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = step(in[i]);
    return out;
  }
};

}  // namespace envfmodel
