#include "tools/levels.h"

#include <algorithm>
#include <cmath>

#include "tools/runner_common.h"

namespace runner {

namespace {

double db(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

std::string dbfs(double v) { return std::isfinite(db(v)) ? fmt(db(v), 2) + " dBFS" : "-inf dBFS"; }

}  // namespace

void NonFinite::add(std::span<const double> block, size_t chans, uint64_t frame0) {
  for (size_t i = 0; i < block.size(); ++i) {
    double v = block[i];
    if (std::isfinite(v)) continue;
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

double Levels::Chan::add(double v) {
  if (!std::isfinite(v)) {
    ++skipped;
    return 0;
  }
  peak = std::max(peak, std::fabs(v));
  sum += v * v;
  ++n;
  return v * v;
}

std::string Levels::Chan::text() const {
  std::string t = "peak " + dbfs(peak) + ", rms " + dbfs(n ? std::sqrt(sum / static_cast<double>(n)) : 0);
  if (skipped) t += " (of the finite samples; " + std::to_string(skipped) + " non-finite left out)";
  return t;
}

void Levels::Pool::add(const Window& w) {
  if (n == 0 || w.in > loud.in) loud = w;
  // Digital silence is not a quiet passage.
  if (db(w.in) > -100 && (quiet.in == 0 || w.in < quiet.in)) quiet = w;
  if (w.in > 0 && w.out > 0 && db(w.in) - db(w.out) > reduction_db) {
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
    for (size_t c = 0; c < ni; ++c) {
      const size_t before = in_[c].n;
      win_in_ += in_[c].add(in[i * ni + c]);
      win_in_n_ += in_[c].n - before;
    }
    for (size_t c = 0; c < no; ++c) {
      const size_t before = out_[c].n;
      double sq = out_[c].add(out[i * no + c]);
      if (c < main_) {
        win_out_ += sq;
        win_out_n_ += out_[c].n - before;
      }
    }
    if (++win_frames_ == window_frames_) close_window();
  }
}

void Levels::close_window() {
  auto rms = [](double sum, uint64_t n) { return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0; };
  Window w{static_cast<double>(windows_ * window_frames_) / sr_, rms(win_in_, win_in_n_), rms(win_out_, win_out_n_)};
  (windows_ == 0 ? first_ : rest_).add(w);
  ++windows_;
  win_in_ = win_out_ = 0;
  win_in_n_ = win_out_n_ = 0;
  win_frames_ = 0;
}

std::vector<std::string> Levels::lines() {
  if (win_frames_ * 4 >= window_frames_) close_window();  // a tail of at least 1/8 s counts
  std::vector<std::string> out;
  for (size_t c = 0; c < in_.size(); ++c) out.push_back("in  ch " + std::to_string(c + 1) + ": " + in_[c].text());
  for (size_t c = 0; c < out_.size(); ++c) out.push_back("out ch " + std::to_string(c + 1) + ": " + out_[c].text());
  if (windows_ == 0) return out;
  const bool fade_left_out = rest_.n > 0;
  const Pool& p = fade_left_out ? rest_ : first_;
  auto line = [&](const char* what, const Window& w) {
    out.push_back(std::string(what) + " half second (at " + fmt(w.at) + " s): rms in " + dbfs(w.in) + ", out " +
                  dbfs(w.out));
  };
  line("loudest ", p.loud);
  if (p.quiet.in > 0 && p.quiet.at != p.loud.at) line("quietest", p.quiet);
  if (p.reduction_db > 0)
    out.push_back("largest level reduction: " + fmt(p.reduction_db, 2) + " dB (half second at " +
                  fmt(p.reduction_at) + " s)");
  out.push_back(fade_left_out ? "(the first half second, where the object's output fades in, is left out of these)"
                              : "(the run is one half second: these include the object's start-up fade-in)");
  return out;
}

}  // namespace runner
