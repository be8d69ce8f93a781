// An independent model of the drive, written from its formulas: the laws, the
// refill (one entry per processed sample, channel after channel within a
// vector, the flag read once per vector), the shaper, the three sections in
// transposed direct form II and the output. Only the section designer comes
// from the library (it has tests of its own).
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "dsp_library/biquad.h"

namespace drive_model {

struct Settings {
  double input = 0, drive = 1, warmth = 0, mix = 100, output = 0;
  int engine = 0;
};

inline double clip(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Model {
  double sr;
  double k = 0, norm = 0, g = 0, in_lin = 1, out_lin = 1, dry = 0, wet = 1, shelf = 0, warmth = 0;
  bool engine = false;
  biquad_coeffs cf[3]{};
  std::vector<double> table = std::vector<double>(131073, 0.0);
  bool rebuild = true;
  int pos = 0;
  std::vector<std::array<double, 6>> mem;

  Model(const Settings& st, double rate, int chans) : sr(rate), mem(static_cast<size_t>(chans)) {
    for (auto& m : mem) m.fill(0.0);
    engine = st.engine != 0;
    in_lin = std::pow(10.0, clip(st.input, -20, 20) * 0.05);
    out_lin = std::pow(10.0, clip(st.output, -20, 20) * 0.05);
    const double p = clip(st.mix, 0, 100) / 100.0;
    dry = 0.5 - 0.5 * std::cos((1.0 - p) * 3.141592653589793);
    wet = 0.5 - 0.5 * std::cos(p * 3.141592653589793);
    warmth = clip(st.warmth, -20, 20);
    set_drive(st.drive);
  }

  void design() {
    BiqQ(sr, &cf[0], 7, 8000.0, 0.7, shelf);
    BiqQ(sr, &cf[1], 6, 150.0, 0.7, warmth);
    BiqQ(sr, &cf[2], 2, 20.0, 0.7, 0.0);
  }

  void set_drive(double v) {
    const double d = clip(v, 1, 100);
    k = clip((2 + 0.48484848484848486 * d) - 0.48484848484848486, 2, 50);
    shelf = clip((0 - 0.20202020202020202 * d) + 0.20202020202020202, -20, 0);
    design();
    const double gdb = (0 + 0.1518987341772152 * d) - 0.1518987341772152;
    g = gdb < -20 ? 0.1 : gdb > 16 ? 6.309573444801933 : std::pow(10.0, gdb * 0.05);
    const double e = std::exp(-k);
    norm = ((e + 1) / (1 - e)) * g * (-2) / (-k);
    rebuild = true;
    pos = 0;
  }

  double shape(double x) const { return (2 / (std::exp(-k * x) + 1) - 1) * norm; }

  double sections(std::array<double, 6>& s, double u) const {
    for (int i = 0; i < 3; ++i) {
      const biquad_coeffs& c = cf[i];
      const double v = c.b0 * u + s[2 * i];
      s[2 * i] = (c.b1 * u - c.a1 * v) + s[2 * i + 1];
      s[2 * i + 1] = c.b2 * u - c.a2 * v;
      u = v;
    }
    return u;
  }

  // One vector: in[c] and out[c] for every channel the model holds.
  void vector(const std::vector<const double*>& in, const std::vector<double*>& out, long n) {
    bool filling = rebuild;
    for (size_t c = 0; c < mem.size(); ++c) {
      for (long j = 0; j < n; ++j) {
        const double x = clip(in_lin * in[c][j], -10, 10);
        double u;
        if (filling) {
          u = shape(x);
          if (pos <= 131072) {
            const double xi = pos * 0.000152587890625 - 10;
            table[static_cast<size_t>(pos)] = norm * (2 / (std::exp(-k * xi) + 1) - 1);
            ++pos;
          } else {
            pos = 0;
            rebuild = filling = false;
          }
        } else if (engine) {
          u = shape(x);
        } else {
          u = table[static_cast<size_t>(static_cast<int>((x + 10) * 131072 / 20))];
        }
        const double v = sections(mem[c], u);
        out[c][j] = (v * wet) * out_lin + dry * x;
      }
    }
  }
};

}  // namespace drive_model
