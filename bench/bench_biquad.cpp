// Design time of one section. The designer runs on parameter changes (and on
// every drive-amount change, for the drive's shelf), not per sample.
#include "dsp_library/biquad.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

struct biquad_setting {
  const char* name;
  std::int16_t type;
  double freq;
  double q;
  double gain_db;
};

const biquad_setting settings[] = {
    {"BiqQ/bypass", biquad_bypass, 1000, 0.7, 0},
    {"BiqQ/lowpass", biquad_lowpass, 1000, 0.7071067811865475, 0},
    {"BiqQ/highpass", biquad_highpass, 50, 0.7, 0},
    {"BiqQ/bandpass", biquad_bandpass, 1000, 3, -6},
    {"BiqQ/notch", biquad_notch, 1000, 5, 0},
    {"BiqQ/peak", biquad_peak, 1000, 3, 6},
    {"BiqQ/lowshelf", biquad_lowshelf, 150, 0.7, 6},
    {"BiqQ/highshelf", biquad_highshelf, 8000, 0.7, -12},
    {"BiqQ/resonant", biquad_resonant, 2000, 10, 0},
    {"BiqQ/allpass", biquad_allpass, 1000, 0.7, 0},
    {"BiqQ/dcremove", biquad_dcremove, 1000, 0.7, 0},
    {"BiqQ/band_edge", biquad_lowpass, 30000, 0.7, 3},  // above sr/2
};

// The frequency cycles through a few values so that the library functions
// do not see one argument only.
void design_section(benchmark::State& state, const biquad_setting& p) {
  const double freqs[] = {p.freq, p.freq * 1.1, p.freq * 0.9, p.freq * 1.3};
  biquad_coeffs c{};
  unsigned i = 0;
  for (auto _ : state) {
    BiqQ(48000, &c, p.type, freqs[i++ & 3], p.q, p.gain_db);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
}

// The filter bank recomputes every section at once on a rate change or a
// parameter list; its largest preset is 48 peaks.
void design_bank_of_48(benchmark::State& state) {
  biquad_coeffs bank[48];
  for (auto _ : state) {
    for (int k = 0; k < 48; ++k) {
      BiqQ(48000, &bank[k], biquad_peak, 100.0 * (k + 1), 5, 0);
    }
    benchmark::DoNotOptimize(bank);
    benchmark::ClobberMemory();
  }
}

const bool registered = [] {
  for (const biquad_setting& s : settings) {
    benchmark::RegisterBenchmark(s.name, design_section, s);
  }
  benchmark::RegisterBenchmark("BiqQ/bank_of_48_peaks", design_bank_of_48);
  return true;
}();

}  // namespace
