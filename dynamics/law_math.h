// The comparisons the section laws clamp with, written once: a value that is
// not a number passes both (each law that has a rule for it says so).
#pragma once

inline double law_clip(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

inline double law_at_least(double x, double lo) { return x < lo ? lo : x; }
