/*
 * Synthesizes each frame from the running frame counter pos_, so successive fill calls continue
 * one signal; only the hat noise depends on generator state.
 */
#include "tools/test_signal.h"

#include <cmath>

namespace tavik {

void TestSignal::fill(std::span<double> out) {
  const double pi = 3.14159265358979323846;
  const double chord[4] = {110.0, 164.81, 220.0, 277.18};
  const double beat = 0.5;  // seconds per beat at 120 bpm
  const size_t chans = static_cast<size_t>(chans_);
  // Only whole frames are written; a trailing partial frame stays untouched.
  for (size_t f = 0; f + chans <= out.size(); f += chans, ++pos_) {
    double t = static_cast<double>(pos_) / sr_;
    // Bars last 2 s; bars 0 and 1 are loud, bar 2 quiet, repeating.
    double bar = std::floor(t / (4 * beat));
    // The loud bars peak near -1 dBFS on every channel, below full scale.
    double level = std::fmod(bar, 3.0) == 2.0 ? 0.026 : 0.6;
    double tb = std::fmod(t, beat);
    double pluck = 0;
    for (int k = 0; k < 4; ++k) {
      // Odd bars transpose the chord up by the factor 1.3348.
      double fr = chord[k] * (std::fmod(bar, 2.0) == 1.0 ? 1.3348 : 1.0);
      pluck += std::sin(2 * pi * fr * t) * std::exp(-3.0 * std::fmod(t, 2 * beat)) * 0.2;
    }
    noise_ = noise_ * 1664525u + 1013904223u;
    // The top 24 bits, divided by 2^23, give 0..2, shifted to [-1, 1).
    double white = (static_cast<double>(noise_ >> 8) / 8388608.0) - 1.0;
    // Kick pitch falls from 170 Hz toward 50 Hz within each beat.
    double kick = std::sin(2 * pi * (50.0 + 120.0 * std::exp(-tb * 30.0)) * tb) * std::exp(-tb * 12.0);
    double offbeat = std::fmod(t + beat / 2, beat);
    double hat = white * std::exp(-offbeat * 60.0) * 0.3;
    for (size_t c = 0; c < chans; ++c) {
      // First channel gets pan 0, last gets 1, so pluck leans right and hat leans left.
      double pan = chans > 1 ? static_cast<double>(c) / static_cast<double>(chans - 1) : 0.5;
      out[f + c] = level * (0.6 * kick + pluck * (0.7 + 0.6 * pan) + hat * (1.3 - 0.6 * pan));
    }
  }
}

}  // namespace tavik
