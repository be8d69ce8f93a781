/*
 * Records a run's level curves and draws them as an SVG picture. LevelTrace::add cuts the signal
 * into points of window_ frames, each pooling the squares and peaks of the finite input samples
 * over all channels and of the first main_chans output channels. When 4000 points are full,
 * current() merges neighbours in pairs and doubles the window, so the point count stays bounded
 * for any run length. svg() turns each point into decibel rows and sizes a level panel, plus an
 * optional reduction panel, from them. It then writes the numbers as metadata, followed by a
 * legend, grids, curves and the marks, with all text escaped.
 */
#include "tools/plot.h"

#include <algorithm>
#include <cmath>

#include "tools/runner_common.h"

namespace runner {

namespace {

// Enough for a smooth curve across a wide window; twice as many before a merge.
constexpr size_t kPoints = 2000;

}  // namespace

LevelTrace::LevelTrace(size_t in_chans, size_t out_chans, size_t main_chans, double sr, uint64_t known_frames)
    : in_chans_(in_chans), out_chans_(out_chans), main_chans_(main_chans), sr_(sr) {
  // Short runs get 10 ms windows; long ones a fixed number of points.
  const uint64_t ten_ms = std::max<uint64_t>(1, static_cast<uint64_t>(std::lround(sr * 0.01)));
  // Rounds up so a run of known length fits in kPoints points: at 48000 Hz, 60 s gives 1440-frame
  // windows and 10 s the 480-frame floor.
  window_ = std::max(ten_ms, (known_frames + kPoints - 1) / kPoints);
}

LevelTrace::Point& LevelTrace::current() {
  // A new point starts only once the last one holds window_ frames, which the merge relies on.
  if (!points_.empty() && points_.back().frames < window_) return points_.back();
  if (points_.size() >= 2 * kPoints) {
    // Every point is full here, and their count is even.
    std::vector<Point> merged(points_.size() / 2);
    for (size_t k = 0; k < merged.size(); ++k) {
      const Point &a = points_[2 * k], &b = points_[2 * k + 1];
      Point& m = merged[k];
      m = a;
      m.frames += b.frames;
      m.in.add(b.in);
      m.out.add(b.out);
      m.in_peak = std::max(a.in_peak, b.in_peak);
      m.out_peak = std::max(a.out_peak, b.out_peak);
    }
    points_ = std::move(merged);
    window_ *= 2;
  }
  points_.push_back(Point{frames_, 0, {}, {}, 0, 0});
  return points_.back();
}

void LevelTrace::add(std::span<const double> in, std::span<const double> out, size_t frames) {
  for (size_t i = 0; i < frames;) {
    Point& p = current();
    // Takes only what fits in the current point, so one block can fill several points.
    const size_t n = std::min<uint64_t>(frames - i, window_ - p.frames);
    // Non-finite samples are left out, as the summary leaves them out.
    for (size_t f = i; f < i + n; ++f) {
      for (size_t c = 0; c < in_chans_; ++c)
        if (double v = in[f * in_chans_ + c]; std::isfinite(v)) {
          p.in.add(v);
          p.in_peak = std::max(p.in_peak, std::fabs(v));
        }
      // Output frames are out_chans_ samples apart, but only the first main_chans_ channels are
      // read.
      for (size_t c = 0; c < main_chans_; ++c)
        if (double v = out[f * out_chans_ + c]; std::isfinite(v)) {
          p.out.add(v);
          p.out_peak = std::max(p.out_peak, std::fabs(v));
        }
    }
    p.frames += n;
    frames_ += n;
    i += n;
  }
}

void LevelTrace::mark(double seconds, const std::string& msg) { marks_.push_back({seconds, msg}); }

// ---------------------------------------------------------------- the picture

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one: a
// picture with a stray byte in its text is not XML, and no browser shows it.
size_t utf8_length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead bytes of the form 110, 1110 and 11110 give 2, 3 and 4 bytes; a continuation byte, or one
  // of 0xF8 and above, gives 0.
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // Each following byte must have the form 10xxxxxx, and a sequence cut off by the string's end
  // also fails.
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t n = utf8_length(s, i);
    // An invalid byte becomes U+FFFD, and only that byte is skipped, so reading resumes at the
    // next one.
    if (n == 0) out += "\xEF\xBF\xBD";  // the replacement character
    else if (n > 1) out.append(s, i, n);
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    // XML 1.0 has no place for the other control characters.
    else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += ' ';
    else out += c;
    i += n ? n : 1;
  }
  return out;
}

std::string num(double v, int prec) {
  // In the metadata table "-" marks a figure that does not exist, such as input columns without
  // input.
  if (std::isnan(v)) return "-";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return fmt(v, prec);
}

// The first step of 1, 2 or 5 times a power of ten that gives at most `most`
// steps over `span`.
double nice_step(double span, int most) {
  // Tries 1, 2 and 5 per decade from 0.001 up: a 37 s span with at most 10 steps rejects 1 and 2
  // (37 and 18.5 steps) and returns 5.
  for (double mag = 1e-3;; mag *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (span / (m * mag) <= most) return m * mag;
}

int decimals(double step) { return step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3; }

struct Panel {
  double top, height;  // in pixels
  double hi, lo;       // the values at its top and bottom edge
  // With top 70, height 300, hi 0 and lo -60, a value of -30 lands at 220, and -inf clamps to the
  // bottom at 370.
  double y(double v) const { return top + (hi - std::clamp(v, lo, hi)) / (hi - lo) * height; }
};

constexpr double kLeft = 70, kWidth = 900, kRight = 30;
const char* const kIn = "#1f6fb4";
const char* const kOut = "#d2452a";
const char* const kReduction = "#2a9d3a";

}  // namespace

std::string svg(const LevelTrace& t, const std::string& title, bool reduction) {
  const auto& pts = t.points();
  const double sr = t.sr();
  const bool has_in = t.has_input();
  reduction = reduction && has_in;
  const double end = pts.empty() ? 0 : static_cast<double>(pts.back().start + pts.back().frames) / sr;
  // A span of 1 keeps x from dividing by zero when there are no frames.
  const double span = end > 0 ? end : 1;
  auto x = [&](double s) { return kLeft + s / span * kWidth; };

  struct Row {
    double mid, in_rms, in_peak, out_rms, out_peak, red;
  };
  std::vector<Row> rows;
  double hi = -INFINITY, lo = INFINITY, red_hi = 0, red_lo = 0;
  for (auto& p : pts) {
    // A silent point gives -inf, not NaN, so its curve runs along the panel's bottom edge rather
    // than breaking.
    Row r{(static_cast<double>(p.start) + static_cast<double>(p.frames) / 2) / sr,
          has_in ? db(p.in.rms()) : NAN,
          has_in ? db(p.in_peak) : NAN,
          db(p.out.rms()),
          db(p.out_peak),
          NAN};
    if (reduction && std::isfinite(r.in_rms) && std::isfinite(r.out_rms)) r.red = r.in_rms - r.out_rms;
    for (double v : {r.in_rms, r.in_peak, r.out_rms, r.out_peak})
      if (std::isfinite(v)) hi = std::max(hi, v), lo = std::min(lo, v);
    if (std::isfinite(r.red)) red_hi = std::max(red_hi, r.red), red_lo = std::min(red_lo, r.red);
    rows.push_back(r);
  }
  // Full scale on top unless the signal passes it; 40 to 120 dB below it.
  const double top = std::isfinite(hi) ? std::max(0.0, std::ceil(hi / 10) * 10) : 0;
  const double bottom = std::isfinite(lo) ? std::clamp(std::floor(lo / 10) * 10, top - 120, top - 40) : top - 120;
  const Panel levels{70, 300, top, bottom};
  // A reduction from -2 to 9 dB spans 11, so the step is 2 and the panel runs from -2 to 10; a
  // span under 6 dB is widened to 6.
  const double rstep = nice_step(std::max(6.0, red_hi - red_lo), 6);
  const Panel red{levels.top + levels.height + 50, 160, std::ceil(std::max(6.0, red_hi) / rstep) * rstep,
                  std::floor(red_lo / rstep) * rstep};
  const double height = (reduction ? red.top + red.height : levels.top + levels.height) + 50;

  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt(kLeft + kWidth + kRight, 0) + "\" height=\"" +
       fmt(height, 0) + "\" viewBox=\"0 0 " + fmt(kLeft + kWidth + kRight, 0) + " " + fmt(height, 0) +
       "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  o += "<title>" + escaped(title) + "</title>\n";

  // The numbers behind the curves.
  o += "<metadata id=\"tavik-levels\">\n";
  // The stated window length is the first point's; every point but the last is full.
  o += "# tavik-host levels, " + std::to_string(pts.size()) + " windows of " +
       std::to_string(pts.empty() ? 0 : pts.front().frames) + " frames at " + fmt(sr, 0) +
       " Hz (the last may be shorter)\n";
  o += "# start end in_rms in_peak out_rms out_peak reduction\n";
  for (size_t k = 0; k < pts.size(); ++k) {
    const auto& p = pts[k];
    const Row& r = rows[k];
    o += fmt(static_cast<double>(p.start) / sr, 6) + " " + fmt(static_cast<double>(p.start + p.frames) / sr, 6) +
         " " + num(r.in_rms, 4) + " " + num(r.in_peak, 4) + " " + num(r.out_rms, 4) + " " + num(r.out_peak, 4) + " " +
         num(r.red, 4) + "\n";
  }
  o += "</metadata>\n";
  o += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o += "<text x=\"" + fmt(kLeft, 0) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" + escaped(title) +
       "</text>\n";

  // Legend, under the title.
  struct Key {
    const char* name;
    const char* colour;
    const char* style;
  };
  std::vector<Key> keys;
  if (has_in) keys.push_back({"input rms", kIn, "stroke-width=\"1.6\""});
  if (has_in) keys.push_back({"input peak", kIn, "stroke-width=\"1\" stroke-opacity=\"0.45\""});
  keys.push_back({"output rms", kOut, "stroke-width=\"1.6\""});
  keys.push_back({"output peak", kOut, "stroke-width=\"1\" stroke-opacity=\"0.45\""});
  if (reduction) keys.push_back({"level reduction", kReduction, "stroke-width=\"1.6\""});
  double kx = kLeft;
  for (auto& k : keys) {
    o += "<line x1=\"" + fmt(kx, 0) + "\" y1=\"42\" x2=\"" + fmt(kx + 24, 0) + "\" y2=\"42\" stroke=\"" + k.colour +
         "\" " + k.style + "/>";
    o += "<text x=\"" + fmt(kx + 30, 0) + "\" y=\"46\">" + k.name + "</text>\n";
    kx += 140;
  }

  // Axes and grid: ticks in seconds under each panel, in dB beside it.
  const double tstep = nice_step(span, 10);
  auto frame = [&](const Panel& p, double ystep, const char* unit, const char* label) {
    o += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    // The 1e-9 allowance keeps the last line, which repeated additions can overshoot slightly.
    for (double v = std::ceil(p.lo / ystep) * ystep; v <= p.hi + 1e-9; v += ystep)
      o += "<line x1=\"" + fmt(kLeft, 0) + "\" y1=\"" + fmt(p.y(v), 1) + "\" x2=\"" + fmt(kLeft + kWidth, 0) +
           "\" y2=\"" + fmt(p.y(v), 1) + "\"/>\n";
    for (double s = 0; s <= span + 1e-9; s += tstep)
      o += "<line x1=\"" + fmt(x(s), 1) + "\" y1=\"" + fmt(p.top, 0) + "\" x2=\"" + fmt(x(s), 1) + "\" y2=\"" +
           fmt(p.top + p.height, 0) + "\"/>\n";
    o += "</g>\n<rect x=\"" + fmt(kLeft, 0) + "\" y=\"" + fmt(p.top, 0) + "\" width=\"" + fmt(kWidth, 0) +
         "\" height=\"" + fmt(p.height, 0) + "\" fill=\"none\" stroke=\"#555555\"/>\n";
    o += "<g text-anchor=\"end\">\n";
    for (double v = std::ceil(p.lo / ystep) * ystep; v <= p.hi + 1e-9; v += ystep)
      o += "<text x=\"" + fmt(kLeft - 6, 0) + "\" y=\"" + fmt(p.y(v) + 4, 1) + "\">" + fmt(v + 0.0, 0) + "</text>\n";
    o += "</g>\n<g text-anchor=\"middle\">\n";
    for (double s = 0; s <= span + 1e-9; s += tstep)
      o += "<text x=\"" + fmt(x(s), 1) + "\" y=\"" + fmt(p.top + p.height + 16, 0) + "\">" + fmt(s, decimals(tstep)) +
           "</text>\n";
    o += "</g>\n";
    o += "<text x=\"" + fmt(kLeft + kWidth, 0) + "\" y=\"" + fmt(p.top + p.height + 32, 0) +
         "\" text-anchor=\"end\">time (s)</text>\n";
    o += "<text transform=\"translate(16 " + fmt(p.top + p.height / 2, 0) +
         ") rotate(-90)\" text-anchor=\"middle\">" + label + " (" + unit + ")</text>\n";
  };
  // A curve through the windows' middles; a figure that does not exist
  // (NaN) breaks it.
  auto curve = [&](const Panel& p, double Row::*field, const char* colour, const char* style) {
    std::string d;
    bool pen = false;
    for (auto& r : rows) {
      double v = r.*field;
      if (std::isnan(v)) {
        pen = false;
        continue;
      }
      // M starts a new subpath after a gap and L continues one; the leading space is dropped when
      // the path is written.
      d += (pen ? " L" : " M") + fmt(x(r.mid), 1) + " " + fmt(p.y(v), 1);
      pen = true;
    }
    if (!d.empty())
      o += "<path fill=\"none\" stroke=\"" + std::string(colour) + "\" " + style + " d=\"" + d.substr(1) + "\"/>\n";
  };

  // The level panel spans 40 to 120 dB, and a span above 80 dB gets a 20 dB grid.
  frame(levels, levels.hi - levels.lo > 80 ? 20 : 10, "dBFS", "level");
  if (has_in) {
    // Peaks go first so the RMS curves paint over them.
    curve(levels, &Row::in_peak, kIn, "stroke-width=\"1\" stroke-opacity=\"0.45\"");
    curve(levels, &Row::in_rms, kIn, "stroke-width=\"1.6\"");
  }
  curve(levels, &Row::out_peak, kOut, "stroke-width=\"1\" stroke-opacity=\"0.45\"");
  curve(levels, &Row::out_rms, kOut, "stroke-width=\"1.6\"");
  if (reduction) {
    frame(red, rstep, "dB", "reduction");
    curve(red, &Row::red, kReduction, "stroke-width=\"1.6\"");
  }

  // The --at messages: a dashed line down every panel, the message beside it.
  const double bottom_edge = reduction ? red.top + red.height : levels.top + levels.height;
  for (auto& m : t.marks()) {
    // Marks past the end of the picture are dropped.
    if (m.at > span) continue;
    const std::string mx = fmt(x(m.at), 1);
    o += "<g class=\"at\" data-at=\"" + fmt(m.at, 6) + "\">";
    o += "<line x1=\"" + mx + "\" y1=\"" + fmt(levels.top, 0) + "\" x2=\"" + mx + "\" y2=\"" + fmt(bottom_edge, 0) +
         "\" stroke=\"#7a3db8\" stroke-dasharray=\"4 3\"/>";
    // The text turns to run down beside the line, and the white stroke painted under it keeps it
    // readable over the curves.
    o += "<text transform=\"translate(" + fmt(x(m.at) + 4, 1) + " " + fmt(levels.top + 6, 0) +
         ") rotate(90)\" fill=\"#7a3db8\" font-size=\"11\" paint-order=\"stroke\" stroke=\"white\" stroke-width=\"3\">" + escaped(m.msg) + "</text></g>\n";
  }
  o += "</svg>\n";
  return o;
}

}  // namespace runner
