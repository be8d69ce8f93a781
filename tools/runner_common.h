// What the runner's parts share: how a run fails, and the limits of what it takes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace runner {

constexpr double kMinRate = 1000, kMaxRate = 768000;
constexpr int kMaxChans = 256;

// Thrown instead of exiting, so that open files are closed and a half-written
// output is removed on the way out.
struct Failure {
  std::string why;
  int code;
};

[[noreturn]] inline void usage_error(const std::string& why) { throw Failure{why, 2}; }
[[noreturn]] inline void fail(const std::string& why) { throw Failure{why, 1}; }

inline std::string fmt(double v, int prec = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  return buf;
}

// "0.005 s, frame 256": where in the run something happened.
inline std::string stamp(uint64_t frame, double sr) {
  return fmt(static_cast<double>(frame) / sr, 3) + " s, frame " + std::to_string(frame);
}

}  // namespace runner
