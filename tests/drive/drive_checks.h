// Shared pieces of the drive tests: objects from box text, signals, a run of
// the object beside the model vector by vector, and reading the record.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive_object.h"
#include "drive_model.h"
#include "host/harness.h"

namespace drive_checks {

using Chans = std::vector<std::vector<double>>;

inline std::unique_ptr<tavik::Object> make(const std::string& box) {
  std::string err;
  auto obj = tavik::Object::create(box, &err);
  EXPECT_TRUE(obj) << err;
  return obj;
}

inline drive_object* rec(const tavik::Object& o) { return o.as<drive_object>(); }

inline std::string box_text(const std::string& cls, const drive_model::Settings& st) {
  char b[256];
  std::snprintf(b, sizeof b, "%s @input %.17g @drive %.17g @warmth %.17g @mix %.17g @output %.17g @engine %d",
                cls.c_str(), st.input, st.drive, st.warmth, st.mix, st.output, st.engine);
  return b;
}

// A few partials per channel, peaking near `amp`, never on the table's grid.
inline Chans signal(long chans, size_t frames, double amp, int seed = 0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (long c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i);
      s[c][i] = amp * (0.6 * std::sin(0.0123 * t * (1 + c + seed)) + 0.4 * std::sin(0.00071 * t + c));
    }
  return s;
}

// Runs obj and the model over `vectors` vectors of vs frames of sig; before
// vector v, change(v) may set "drive" on both (returning the value, or NaN for
// none). Every output sample must match to the bit.
inline void expect_matches_model(tavik::Object& obj, drive_model::Model& m, const Chans& sig, long vs, long vectors,
                                 const std::function<double(long)>& change = {}) {
  const long nch = static_cast<long>(sig.size());
  std::vector<std::vector<double>> want(static_cast<size_t>(nch), std::vector<double>(static_cast<size_t>(vs)));
  for (long v = 0; v < vectors; ++v) {
    if (change) {
      const double d = change(v);
      if (!std::isnan(d)) {
        obj.set("drive", {[d] {
                  t_atom a;
                  atom_setfloat(&a, d);
                  return a;
                }()});
        m.set_drive(d);
      }
    }
    std::vector<const double*> in;
    std::vector<double*> out;
    for (long c = 0; c < nch; ++c) {
      double* dst = obj.in(0, static_cast<int>(c));
      for (long j = 0; j < vs; ++j) dst[j] = sig[c][static_cast<size_t>(v * vs + j)];
      in.push_back(&sig[c][static_cast<size_t>(v * vs)]);
      out.push_back(want[c].data());
    }
    obj.run(vs);
    m.vector(in, out, vs);
    for (long c = 0; c < nch; ++c)
      for (long j = 0; j < vs; ++j)
        ASSERT_EQ(obj.out(0, static_cast<int>(c))[j], want[c][j]) << "vector " << v << " channel " << c << " frame " << j;
  }
}

inline t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}

}  // namespace drive_checks
