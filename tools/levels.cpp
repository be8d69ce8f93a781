/*
 * Keeps a run's level summary. Levels::add passes each frame's finite samples to their channel's
 * peak and SquareSum and counts the rest. Input samples over all channels, and output samples over
 * the first main_ channels, also go into two half-second sums. When a window fills, close_window
 * turns those sums into a Window and pools the first window apart from the rest. lines() closes a
 * long enough tail, then writes the per-channel figures and the loudest, quietest and most reduced
 * windows of the chosen pool.
 */
#include "tools/levels.h"

#include <algorithm>
#include <cmath>

#include "tools/runner_common.h"

namespace runner {

namespace {

std::string dbfs(double v) { return std::isfinite(db(v)) ? fmt(db(v), 2) + " dBFS" : "-inf dBFS"; }

}  // namespace

double db(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

// The largest finite double is below 2^1024: 2^1023 keeps every sample's
// scaled square below 4 without the scale itself overflowing.
void SquareSum::grow(double v) { rescale(std::min(std::ilogb(v) + 1, 1023)); }

void SquareSum::rescale(int exp) {
  // The sum holds squares of samples divided by the scale, so raising the exponent by d divides it
  // by 4^d; going from 2^0 to 2^2 divides the sum by 16.
  sum_ = std::ldexp(sum_, 2 * (exp_ - exp));
  exp_ = exp;
  scale_ = std::ldexp(1.0, exp);
  inv_ = std::ldexp(1.0, -exp);
}

void SquareSum::add(const SquareSum& other) {
  // Moving to the larger exponent first means the other sum is only ever scaled down, so it cannot
  // overflow.
  if (other.exp_ > exp_) rescale(other.exp_);
  sum_ += std::ldexp(other.sum_, 2 * (other.exp_ - exp_));
  n_ += other.n_;
}

// The root of the scaled mean square, times the scale: samples 3 and -3 at scale 4 give squares of
// 0.5625 each, and sqrt(0.5625) × 4 = 3.
double SquareSum::rms() const { return n_ ? std::sqrt(sum_ / static_cast<double>(n_)) * scale_ : 0.0; }

void NonFinite::add(std::span<const double> block, size_t chans, uint64_t frame0) {
  for (size_t i = 0; i < block.size(); ++i) {
    double v = block[i];
    if (std::isfinite(v)) continue;
    // Only the run's first non-finite sample, across calls too, sets the position; with 2
    // channels, i = 5 is frame frame0 + 2, channel 2.
    if (count() == 0) {
      first_frame = frame0 + i / chans;
      first_chan = static_cast<int>(i % chans) + 1;
    }
    if (std::isnan(v)) ++nan;
    else ++inf;
  }
}

std::string NonFinite::text(double sr) const {
  return std::to_string(nan) + " NaN and " + std::to_string(inf) + " infinite samples (first at " +
         stamp(first_frame, sr) + ", ch " + std::to_string(first_chan) + ")";
}

bool Levels::Chan::add(double v) {
  if (!std::isfinite(v)) {
    ++skipped;
    return false;
  }
  peak = std::max(peak, std::fabs(v));
  sq.add(v);
  return true;
}

std::string Levels::Chan::text() const {
  std::string t = "peak " + dbfs(peak) + ", rms " + dbfs(sq.rms());
  if (skipped) t += " (of the finite samples; " + std::to_string(skipped) + " non-finite left out)";
  return t;
}

void Levels::Pool::add(const Window& w, bool has_in) {
  // Without an input the output's own level ranks the windows.
  auto level = [&](const Window& x) { return has_in ? x.in : x.out; };
  if (n == 0 || level(w) > level(loud)) loud = w;
  // Digital silence is not a quiet passage.
  if (db(level(w)) > -100 && (level(quiet) == 0 || level(w) < level(quiet))) quiet = w;
  // Reduction is input dB minus output dB, taken only when both levels are above zero; input at
  // -10 dB and output at -16 dB gives 6 dB, and only reductions above 0 are kept.
  if (has_in && w.in > 0 && w.out > 0 && db(w.in) - db(w.out) > reduction_db) {
    reduction_db = db(w.in) - db(w.out);
    reduction_at = w.at;
  }
  ++n;
}

Levels::Levels(size_t in_chans, size_t out_chans, size_t main_chans, double sr)
    : in_(in_chans), out_(out_chans), main_(main_chans), window_frames_(static_cast<size_t>(sr / 2)), sr_(sr) {}

void Levels::add(std::span<const double> in, std::span<const double> out, size_t frames) {
  const size_t ni = in_.size(), no = out_.size();
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < ni; ++c)
      if (in_[c].add(in[i * ni + c])) win_in_.add(in[i * ni + c]);
    for (size_t c = 0; c < no; ++c)
      if (out_[c].add(out[i * no + c]) && c < main_) win_out_.add(out[i * no + c]);
    if (++win_frames_ == window_frames_) close_window();
  }
  frames_ += frames;
}

void Levels::close_window() {
  Window w{static_cast<double>(windows_ * window_frames_) / sr_, win_in_.rms(), win_out_.rms()};
  (windows_ == 0 ? first_ : rest_).add(w, !in_.empty());
  ++windows_;
  win_in_ = win_out_ = SquareSum{};
  win_frames_ = 0;
}

std::vector<std::string> Levels::lines() {
  const double seconds = static_cast<double>(frames_) / sr_;
  // With 22050-frame windows a tail needs 5513 frames; closing it resets win_frames_, so a second
  // call closes nothing more.
  if (win_frames_ * 4 >= window_frames_) close_window();  // a tail of at least 1/8 s counts
  std::vector<std::string> out;
  for (size_t c = 0; c < in_.size(); ++c) out.push_back("in  ch " + std::to_string(c + 1) + ": " + in_[c].text());
  for (size_t c = 0; c < out_.size(); ++c) out.push_back("out ch " + std::to_string(c + 1) + ": " + out_[c].text());
  if (windows_ == 0) {
    out.push_back("(the run is " + fmt(seconds, 3) + " s: too short for the half-second figures, which need 0.125 s)");
    return out;
  }
  const bool fade_left_out = rest_.n > 0;
  const Pool& p = fade_left_out ? rest_ : first_;
  auto line = [&](const char* what, const Window& w) {
    out.push_back(std::string(what) + " half second (at " + fmt(w.at) + " s): rms " +
                  (in_.empty() ? "out " + dbfs(w.out) : "in " + dbfs(w.in) + ", out " + dbfs(w.out)));
  };
  line("loudest ", p.loud);
  if (p.quiet.at != p.loud.at && (in_.empty() ? p.quiet.out : p.quiet.in) > 0) line("quietest", p.quiet);
  if (p.reduction_db > 0)
    out.push_back("largest level reduction: " + fmt(p.reduction_db, 2) + " dB (half second at " +
                  fmt(p.reduction_at) + " s)");
  // The half seconds counted end where the run does, less a tail under 1/8 s.
  const double end = std::min(seconds, static_cast<double>(windows_ * window_frames_) / sr_);
  out.push_back(fade_left_out ? "(these cover 0.5 to " + fmt(end, 3) +
                                    " s: the first half second, where the object's output fades in, is left out)"
                              : "(the run has one half second, 0 to " + fmt(end, 3) +
                                    " s: these include the object's start-up fade-in)");
  return out;
}

}  // namespace runner
