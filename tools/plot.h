// The picture of a run (--plot FILE.svg): input and output level over time,
// short-term RMS and peak in dBFS, the level reduction of a dynamics class,
// and the --at messages where they were sent.
//
// The picture carries its numbers: a <metadata id="tavik-levels"> block holds
// one line per point, "start end in_rms in_peak out_rms out_peak reduction"
// (seconds, then dBFS, then dB, "-inf" for silence, "-" where a figure does
// not apply), after "#" lines that name the columns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/levels.h"

namespace runner {

// Levels in consecutive windows of a fixed length. The number of points stays
// bounded however long the run: past the limit, neighbours merge in pairs and
// the window doubles.
class LevelTrace {
 public:
  // The windows compare the input (in_chans, 0 for a class that takes none)
  // with the first main_chans of out_chans output channels. known_frames: the
  // run's length when known beforehand, else 0.
  LevelTrace(size_t in_chans, size_t out_chans, size_t main_chans, double sr, uint64_t known_frames);

  // Interleaved blocks of the same length in frames, as Levels takes them.
  void add(std::span<const double> in, std::span<const double> out, size_t frames);
  // A message sent during the run, drawn where it was sent.
  void mark(double seconds, const std::string& msg);

  struct Point {
    uint64_t start = 0, frames = 0;
    SquareSum in, out;
    double in_peak = 0, out_peak = 0;
  };
  const std::vector<Point>& points() const { return points_; }
  struct Mark {
    double at;
    std::string msg;
  };
  const std::vector<Mark>& marks() const { return marks_; }
  double sr() const { return sr_; }
  bool has_input() const { return in_chans_ > 0; }

 private:
  Point& current();
  size_t in_chans_, out_chans_, main_chans_;
  double sr_;
  uint64_t window_, frames_ = 0;
  std::vector<Point> points_;
  std::vector<Mark> marks_;
};

// The SVG text of the picture; reduction: draw the level reduction (for the
// dynamics classes, where the difference of the levels is what they do).
std::string svg(const LevelTrace& trace, const std::string& title, bool reduction);

}  // namespace runner
