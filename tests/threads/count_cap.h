// Tests that run a second thread end on the counts they need (vectors run,
// messages sent, posts taken), never after a fixed time: a loaded machine or
// ThreadSanitizer only makes them take longer. The cap stops a run that would
// never get there, so that it fails naming the counts it reached instead of
// hanging until ctest kills it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace thread_tests {

// Far beyond what the slowest of them needs with every core busy: the ramp
// generator's list traffic in the sanitizer build, about 20 s.
inline constexpr std::chrono::seconds kCap{120};

class CountCap {
 public:
  bool over() const { return std::chrono::steady_clock::now() - start_ >= kCap; }
  // "in 12.3 s": for the failure line.
  std::string took() const {
    char text[32];
    std::snprintf(text, sizeof text, "in %.1f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    return text;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "1234 of 2000 vectors": for the failure line.
inline std::string reached(long got, long wanted, const char* what) {
  return std::to_string(got) + " of " + std::to_string(wanted) + " " + what;
}

}  // namespace thread_tests
