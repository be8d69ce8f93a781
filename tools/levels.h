// The runner's level summary: peak and RMS per channel, and half-second
// windows that show what the object did to loud and quiet passages.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace runner {

// dBFS of a linear level; -inf for silence.
double db(double v);

// A sum of squares that does not overflow for any finite samples. The samples
// are scaled by a power of two at least as large as the largest one seen, so
// the scaled sum stays below four times the count; a power of two scales
// without rounding, so while the plain sum would neither overflow nor lose
// samples below the smallest double, this one is the plain sum bit for bit.
class SquareSum {
 public:
  void add(double v) {  // a finite sample
    if (std::abs(v) > scale_) grow(std::abs(v));
    const double s = v * inv_;
    sum_ += s * s;
    ++n_;
  }
  void add(const SquareSum& other);
  uint64_t count() const { return n_; }
  double rms() const;  // 0 with no samples

 private:
  void grow(double v);
  void rescale(int exp);
  double scale_ = 1, inv_ = 1, sum_ = 0;
  int exp_ = 0;  // scale_ = 2^exp_
  uint64_t n_ = 0;
};

// Non-finite samples of one signal, and where the first one was.
struct NonFinite {
  uint64_t nan = 0, inf = 0;
  uint64_t first_frame = 0;
  int first_chan = 0;
  uint64_t count() const { return nan + inf; }
  // An interleaved block whose first frame is frame0 of the run.
  void add(std::span<const double> block, size_t chans, uint64_t frame0);
  // "10 NaN and 2 infinite samples (first at 0.250 s, frame 12000, ch 1)"
  std::string text(double sr) const;
};

class Levels {
 public:
  // The windows compare the input with the first main_chans output channels
  // (outlet 0's), the ones that carry the processed signal. in_chans is 0 for
  // a class that takes no audio in: the figures are then the output's alone.
  Levels(size_t in_chans, size_t out_chans, size_t main_chans, double sr);

  // Interleaved blocks of the same length in frames.
  void add(std::span<const double> in, std::span<const double> out, size_t frames);
  // The summary, one line each.
  std::vector<std::string> lines();

 private:
  struct Chan {
    double peak = 0;
    SquareSum sq;
    uint64_t skipped = 0;
    bool add(double v);  // false for a non-finite sample, left out
    std::string text() const;
  };
  struct Window {
    double at = 0, in = 0, out = 0;  // rms
  };
  // The loudest, quietest and most reduced of a run of windows.
  struct Pool {
    size_t n = 0;
    Window loud, quiet;
    double reduction_db = 0, reduction_at = 0;
    void add(const Window& w, bool has_in);
  };
  void close_window();

  std::vector<Chan> in_, out_;
  size_t main_;
  size_t window_frames_;
  double sr_;
  SquareSum win_in_, win_out_;
  size_t win_frames_ = 0, windows_ = 0;
  uint64_t frames_ = 0;
  // The first half second holds the fade-in most objects start with, which
  // would pass for level reduction; it is summed apart.
  Pool first_, rest_;
};

}  // namespace runner
