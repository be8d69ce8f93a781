// A progress line for long runs: one line on stderr, rewritten in place,
// for someone watching a terminal.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace runner {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // on: whether to show anything at all (stderr is a terminal and -q is not
  // given); total: the run's length in seconds of audio, 0 when unknown.
  Progress(bool on, double total, std::FILE* to = stderr);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // After each vector: seconds of audio processed so far.
  void at(double seconds) { at(seconds, Clock::now()); }
  void at(double seconds, Clock::time_point now);
  // Before any other line on stderr, so that it does not land behind the
  // progress text.
  void clear();

  // "12.3 s of 10:00.0 (2.1 %), 45.1x real time, 0:13 left": what the line
  // says after `elapsed` seconds of work.
  static std::string text(double seconds, double total, double elapsed);

 private:
  bool on_, shown_ = false;
  double total_;
  std::FILE* to_;
  Clock::time_point start_ = Clock::now(), last_{};
};

}  // namespace runner
