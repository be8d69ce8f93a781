// An independent model of the filter bank's signal path, for the tests: each
// section keeps its own four history values and runs over the whole signal
// before the next one, in the written order of the difference equation.
#pragma once

#include <vector>

#include "dsp_library/biquad.h"

namespace bank_model {

struct section_state {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

struct cascade {
  std::vector<biquad_coeffs> sections;
  std::vector<section_state> state;

  explicit cascade(std::vector<biquad_coeffs> s) : sections(std::move(s)), state(sections.size()) {}

  // New coefficients, memory kept.
  void retune(std::vector<biquad_coeffs> s) { sections = std::move(s); }
  void clear() { state.assign(sections.size(), {}); }

  std::vector<double> run(std::vector<double> sig) {
    for (size_t k = 0; k < sections.size(); ++k) {
      const biquad_coeffs& c = sections[k];
      section_state& z = state[k];
      for (double& v : sig) {
        const double x = v;
        const double y = c.b0 * x + c.b1 * z.x1 + c.b2 * z.x2 - c.a1 * z.y1 - c.a2 * z.y2;
        z.x2 = z.x1;
        z.x1 = x;
        z.y2 = z.y1;
        z.y1 = y;
        v = y;
      }
    }
    return sig;
  }
};

// The first `len` samples of one section's impulse response.
inline std::vector<double> impulse(const biquad_coeffs& c, size_t len) {
  std::vector<double> h(len, 0.0);
  if (len) h[0] = 1.0;
  return cascade({c}).run(h);
}

// The first `len` samples of the cascade's impulse response as the product of
// the sections' responses: each section's own response, convolved.
inline std::vector<double> product_response(const std::vector<biquad_coeffs>& s, size_t len) {
  std::vector<double> acc(len, 0.0);
  if (len) acc[0] = 1.0;
  for (const biquad_coeffs& c : s) {
    const std::vector<double> h = impulse(c, len);
    std::vector<double> next(len, 0.0);
    for (size_t n = 0; n < len; ++n)
      for (size_t k = 0; k <= n; ++k) next[n] += acc[k] * h[n - k];
    acc = std::move(next);
  }
  return acc;
}

}  // namespace bank_model
