// ky.line~ on a real audio thread while this thread sends a new point list
// (or set, bang, stop, pause, resume, an empty list, a bare word) every
// vector. Every list's targets lie in 0..1, so every ramp sample must too: a
// vector that read one list's start values with another's steps or lengths
// would leave that range. Run it under ThreadSanitizer to see the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "dynamics/family/checks.h"
#include "host/harness.h"
#include "threads/count_cap.h"

namespace {

std::string random_list(unsigned& seed) {
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const unsigned n = next() % 9;  // 0..8 atoms: odd and empty lists too
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned r = next() >> 8;
    if (i % 2 == 0) s += " " + std::to_string((r % 1001) / 1000.0);
    else s += " " + std::to_string(static_cast<int>(r % 5) - 1);  // -1 .. 3 ms
  }
  return s;
}

TEST(KyLineThreads, ListsEveryVectorNeverTearTheRamp) {
  auto obj = family::make("ky.line~");
  obj->dsp_start(48000, 64);
  std::atomic<long> outside{0}, bad_gate{0}, vectors{0};
  tavik::AudioThread audio({{}, nullptr, [&](tavik::Object& o) {
                              const double* ramp = o.out(0, 0);
                              const double* gate = o.out(1, 0);
                              for (long i = 0; i < o.vector_size(); ++i) {
                                if (!(ramp[i] >= -1e-12 && ramp[i] <= 1.0 + 1e-12)) ++outside;
                                if (gate[i] != 0.0 && gate[i] != 1.0) ++bad_gate;
                              }
                              ++vectors;
                            }});
  audio.add(*obj);
  // Two long lists whose halves do not mix: jumps between 0 and 1 in one
  // sample each, and a slow segment towards 0.5. One's steps with the other's
  // lengths or start values would leave 0..1 by far.
  std::string jumps = "list", slow = "list";
  for (int i = 0; i < 256; ++i) jumps += i % 2 ? " 1 0" : " 0 0";
  for (int i = 0; i < 256; ++i) slow += " 0.5 1000";
  unsigned seed = 7;
  const char* others[] = {"bang", "stop", "pause", "resume", "next", "foo", "tmode 1", "tmode 0", "float 0.5"};
  const thread_tests::CountCap cap;
  int round = 0;
  for (; (round < 20000 || vectors.load() <= 2500) && !cap.over(); ++round) {
    const unsigned pick = (seed >> 16) % 24;
    if (pick < 9) obj->send(std::string(others[pick]));
    else if (pick < 11) obj->send("set" + random_list(seed));
    else if (pick < 12) obj->send("foo" + random_list(seed));
    else if (pick < 14) obj->send("list" + random_list(seed));
    else obj->send(round % 2 ? jumps : slow);
    random_list(seed);  // moves the seed on
    if (round % 8 == 0) audio.wait_rounds(1);
  }
  audio.remove(*obj);
  EXPECT_EQ(outside.load(), 0);
  EXPECT_EQ(bad_gate.load(), 0);
  EXPECT_GT(vectors.load(), 2500) << round << " messages " << cap.took();

  // Afterwards it plays a list as on the first day.
  obj->send("stop");
  obj->send("resume");
  obj->send("tmode 0");
  obj->send("float 0");
  obj->send("list 1 1");
  obj->run();
  for (int i = 0; i < 48; ++i) ASSERT_EQ(obj->out(0, 0)[i], static_cast<double>(i + 1) * (1.0 / 48.0)) << i;
  EXPECT_EQ(obj->out(1, 0)[48], 0.0);
}

// Lists, "stop", "bang" and numbers every 0.3 ms or so while the audio
// thread runs: every vector that begins with the ramp running (gate 1; no
// "pause" and no "MIDI note" here) moves, whatever message was on its way as
// it began. Each list's target lies above every value before it and the
// numbers below, so every started segment rises; a vector that held the last
// value would show no change.
TEST(KyLineThreads, EveryRunningVectorMoves) {
  auto obj = family::make("ky.line~");
  obj->dsp_start(48000, 64);
  std::atomic<long> frozen{0}, running{0};
  double last = 0.0;  // the audio thread's own
  tavik::AudioThread audio({std::chrono::microseconds(50), nullptr, [&](tavik::Object& o) {
                              const double* ramp = o.out(0, 0);
                              const double* gate = o.out(1, 0);
                              const long n = o.vector_size();
                              if (gate[0] == 1.0) {
                                ++running;
                                bool moved = false;
                                for (long i = 0; i < n; ++i) moved = moved || ramp[i] != last;
                                if (!moved) ++frozen;
                              }
                              last = ramp[n - 1];
                            }});
  audio.add(*obj);
  unsigned seed = 11;
  const thread_tests::CountCap cap;
  int round = 1;
  for (; (round <= 2500 || running.load() <= 1000) && !cap.over(); ++round) {
    seed = seed * 1664525u + 1013904223u;
    switch ((seed >> 16) % 5) {
      case 0: obj->send("stop"); break;
      case 1: obj->send("bang"); break;
      case 2: obj->send("int " + std::to_string(-round)); break;
      default: obj->send("list " + std::to_string(round) + " 20"); break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  audio.remove(*obj);
  EXPECT_EQ(frozen.load(), 0);
  EXPECT_GT(running.load(), 1000) << round - 1 << " messages " << cap.took();
}

}  // namespace
