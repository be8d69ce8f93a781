#include "tools/test_signal.h"

#include <cmath>
#include <cstdint>

namespace tavik {

std::vector<std::vector<double>> test_signal(int chans, double sr, double seconds) {
  const double pi = 3.14159265358979323846;
  size_t frames = static_cast<size_t>(seconds * sr);
  std::vector<std::vector<double>> out(static_cast<size_t>(chans), std::vector<double>(frames, 0.0));
  const double chord[4] = {110.0, 164.81, 220.0, 277.18};
  const double beat = 0.5;  // seconds per beat at 120 bpm
  uint32_t noise = 22222;
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / sr;
    // Two bars loud, one bar quiet, and so on.
    double bar = std::floor(t / (4 * beat));
    double level = std::fmod(bar, 3.0) == 2.0 ? 0.03 : 0.7;
    double tb = std::fmod(t, beat);
    double pluck = 0;
    for (int k = 0; k < 4; ++k) {
      double f = chord[k] * (std::fmod(bar, 2.0) == 1.0 ? 1.3348 : 1.0);
      pluck += std::sin(2 * pi * f * t) * std::exp(-3.0 * std::fmod(t, 2 * beat)) * 0.2;
    }
    noise = noise * 1664525u + 1013904223u;
    double white = (static_cast<double>(noise >> 8) / 8388608.0) - 1.0;
    double kick = std::sin(2 * pi * (50.0 + 120.0 * std::exp(-tb * 30.0)) * tb) * std::exp(-tb * 12.0);
    double offbeat = std::fmod(t + beat / 2, beat);
    double hat = white * std::exp(-offbeat * 60.0) * 0.3;
    for (int c = 0; c < chans; ++c) {
      double pan = chans > 1 ? static_cast<double>(c) / (chans - 1) : 0.5;
      out[c][i] = level * (0.6 * kick + pluck * (0.7 + 0.6 * pan) + hat * (1.3 - 0.6 * pan));
    }
  }
  return out;
}

}  // namespace tavik
