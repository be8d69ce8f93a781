// An independent model of ky.line~, written from its formulas frame by frame:
// the point-list parser and the engine, with the mends (a list that is
// empty or has run out ends as a ramp end does; non-finite targets count as
// 0; a time that is not positive or not a number is one sample; targets and
// values beyond 1e300 are clamped to it, and a step that would leave the
// doubles is a jump). It shares no code with the class.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace linemodel {

// One atom of a list: a number, or a symbol (any word).
struct Atom {
  bool sym = false;
  double v = 0.0;
};

constexpr double kLimit = 1e300;

inline double clamped(double v) { return std::isfinite(v) ? std::clamp(v, -kLimit, kLimit) : v; }

struct Model {
  double sr = 48000.0;
  double y = 0.0;
  std::vector<double> target{0.0, 0.0};  // start value, then one per segment
  std::vector<double> length{0.0};       // samples
  std::vector<double> step{0.0};
  long nseg = 1, seg = 1;
  int64_t k = 1;
  bool stopped = true, paused = false, mute_pending = true, set_pending = false;
  long tmode = 0;
  std::vector<Atom> stored;

  void parse(std::vector<Atom> a) {
    if (a.size() > 512) a.resize(512);
    if (a.size() % 2) a.push_back({false, 0.0});
    nseg = static_cast<long>(a.size() / 2);
    target.assign(1, std::clamp(y, -kLimit, kLimit));
    length.clear();
    step.clear();
    for (long i = 0; i < nseg; ++i) {
      const Atom& t = a[2 * i];
      const Atom& d = a[2 * i + 1];
      double goal = t.sym ? 0.0 : clamped(t.v);
      if (!std::isfinite(goal)) goal = 0.0;
      double n;
      if (d.sym) {
        n = 1.0;
      } else {
        const double whole_ms = std::trunc(d.v);
        n = (whole_ms * sr) / 1000.0;
        if (std::isnan(n) || n <= 0.0) n = 1.0;
      }
      double d_y = (goal - target[i]) / n;
      if (!std::isfinite(target[i] + d_y)) {
        n = 1.0;
        d_y = goal - target[i];
      }
      target.push_back(goal);
      length.push_back(n);
      step.push_back(d_y);
    }
    seg = 0;
    k = 1;
  }
  long sustain() const { return nseg >= 1 ? nseg - 1 : 0; }

  // Messages; the return is the "mute" flag sent, or -1 for none.
  int list(const std::vector<Atom>& a) {
    parse(a);
    stopped = false;
    return 0;
  }
  int set(const std::vector<Atom>& a) {
    if (stopped) {
      parse(a);
    } else {
      stored.assign(a.begin(), a.begin() + static_cast<long>(std::min<size_t>(a.size(), 512)));
      set_pending = true;
    }
    return -1;
  }
  int bang() {
    if (set_pending) {
      parse(stored);
      set_pending = false;
    }
    seg = 0;
    k = 1;
    stopped = false;
    return 0;
  }

  // One vector; true when it sends "mute" 1.
  bool run(long n, std::vector<double>& ramp, std::vector<double>& gate) {
    ramp.assign(static_cast<size_t>(n), 0.0);
    gate.assign(static_cast<size_t>(n), 0.0);
    if (stopped) {
      for (long i = 0; i < n; ++i) ramp[i] = y;
      if (mute_pending) {
        mute_pending = false;
        return true;
      }
      return false;
    }
    bool hold = paused, ended = false;
    for (long i = 0; i < n; ++i) {
      if (ended) {
        ramp[i] = y;
        gate[i] = 0.0;
        continue;
      }
      if (hold) {
        ramp[i] = y;
        gate[i] = 1.0;
        continue;
      }
      if (seg >= nseg) {
        ended = stopped = mute_pending = true;
        ramp[i] = y;
        gate[i] = 0.0;
        continue;
      }
      gate[i] = 1.0;
      y = static_cast<double>(k) * step[seg] + target[seg];
      ramp[i] = y;
      k = k + 1;
      if (static_cast<double>(k) > length[seg]) {
        k = 1;
        seg = seg + 1;
        if (tmode != 0 && seg == sustain()) hold = paused = true;
        if (seg == nseg) ended = stopped = mute_pending = true;
      }
    }
    return false;
  }
};

}  // namespace linemodel
