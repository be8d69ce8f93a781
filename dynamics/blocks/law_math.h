// The comparisons the section laws clamp with, written once: a value that is
// not a number passes both (each law that has a rule for it says so).
#pragma once

#include <cmath>

inline double law_clip(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

inline double law_at_least(double x, double lo) { return x < lo ? lo : x; }

// The raised-cosine dry/wet law of a mix in percent (0..100, clamped by the
// caller): wet 0.5 - 0.5 cos(pi m/100), dry 0.5 - 0.5 cos(pi (1 - m/100)).
struct dry_wet {
  double dry;
  double wet;
};

inline dry_wet dry_wet_law(double mix) {
  const double pi = 3.141592653589793;
  const double p = mix / 100.0;
  return {std::cos((1.0 - p) * pi) * -0.5 + 0.5, std::cos(p * pi) * -0.5 + 0.5};
}
