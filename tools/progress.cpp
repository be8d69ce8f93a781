#include "tools/progress.h"

#include <algorithm>
#include <cmath>

#include "tools/runner_common.h"

namespace runner {

namespace {

// Shorter runs end before anyone would miss a line; then a new figure every
// half second is enough to see it move.
constexpr auto kQuiet = std::chrono::seconds(2);
constexpr auto kEvery = std::chrono::milliseconds(500);

// "4:05.3" under an hour, "1:02:03" above; whole: "4:05".
std::string clock_text(double s, bool whole = false) {
  char buf[64];
  if (s >= 3600) {
    const long t = std::lround(s);
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  } else if (whole) {
    const long t = static_cast<long>(std::ceil(s));
    std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  } else {
    const long m = static_cast<long>(s / 60);
    std::snprintf(buf, sizeof buf, "%ld:%04.1f", m, std::floor((s - 60.0 * static_cast<double>(m)) * 10) / 10);
  }
  return buf;
}

}  // namespace

Progress::Progress(bool on, double total, std::FILE* to) : on_(on), total_(total), to_(to) {}

std::string Progress::text(double seconds, double total, double elapsed) {
  const double speed = elapsed > 0 ? seconds / elapsed : 0;
  std::string t = clock_text(seconds);
  if (total > 0) t += " of " + clock_text(total) + " (" + fmt(std::min(100.0, 100 * seconds / total)) + " %)";
  else t += " processed";
  t += ", " + fmt(speed) + "x real time";
  if (total > 0 && speed > 0) t += ", " + clock_text(std::max(0.0, total - seconds) / speed, true) + " left";
  return t;
}

void Progress::at(double seconds, Clock::time_point now) {
  if (!on_ || now - start_ < kQuiet || now - last_ < kEvery) return;
  last_ = now;
  shown_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // The rest of a longer line before it is erased, not left behind.
  std::fprintf(to_, "\rtavik-host: %s\033[K", text(seconds, total_, elapsed).c_str());
  std::fflush(to_);
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", to_);
  std::fflush(to_);
  shown_ = false;
}

}  // namespace runner
