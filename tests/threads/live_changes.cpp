// Live changes beside a real audio thread: the filter banks, the drives and
// the ramp generator run vector after vector, paced as a sound card paces
// them, while this thread sends their messages 0.3 ms apart. Each vector
// reports which post of its messages it ran on; afterwards a second object
// replays the same messages and the same input on one thread, sending before
// each vector exactly the messages that post included. Every vector must be
// the same bits as its replay: a vector computed from half a change, or
// written as a fallback (silence, a held value) because a message was in
// flight, differs from it. The count of such vectors must be zero, not small.
// A run ends once it has its vectors and a tenth of them began on a newer
// post than the vector before, so the messages did meet the perform.
// ("bypass" and "tmode" are single switches read as they stand, outside the
// posts, so they are not among the messages sent here.)
//
// TAVIK_LIVE_VECTORS sets the vectors per class (default 2250, three seconds
// of them).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive/drive_object.h"
#include "filter_bank/bfilter_object.h"
#include "host/harness.h"
#include "ramp_generator/kyline.h"
#include "threads/count_cap.h"

namespace {

constexpr double kRate = 48000;
constexpr long kVector = 64;
constexpr std::chrono::microseconds kPeriod{1333};  // as a sound card asks for kVector frames

long live_vectors() {
  const char* v = std::getenv("TAVIK_LIVE_VECTORS");
  const long n = v && *v ? std::atol(v) : 2250;
  return n > 0 ? n : 2250;
}

// The input of vector v, channel c: the same on both runs.
double input_sample(long v, long c, long i) {
  uint64_t z = (static_cast<uint64_t>(v) * 1315423911u + static_cast<uint64_t>(c) * 2654435761u +
                static_cast<uint64_t>(i)) * 0x9e3779b97f4a7c15ULL;
  z ^= z >> 29;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 32;
  return (static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5) * ((v / 50) % 3 == 0 ? 0.2 : 0.9);
}

struct tiny_rng {
  uint64_t s;
  unsigned below(unsigned n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((s >> 33) % n);
  }
  double in(double lo, double hi) { return lo + (hi - lo) * below(1000001) / 1e6; }
};

struct live_case {
  const char* box;
  std::vector<long> chans;
  int outlets;  // signal outlets to compare
  // The post count the held slot came from (perform side) and the posts so
  // far (message side).
  std::function<unsigned long(tavik::Object&)> held, posts;
  std::function<std::string(tiny_rng&)> message;
};

template <class X>
live_case with_post(live_case c) {
  c.held = [](tavik::Object& o) { return mailbox_held_stamp(o.as<X>()->post); };
  c.posts = [](tavik::Object& o) { return mailbox_posts(o.as<X>()->post); };
  return c;
}

std::string bank_message(tiny_rng& r, long n) {
  const long id = 1 + r.below(static_cast<unsigned>(n));
  switch (r.below(12)) {
    case 0: return "f " + std::to_string(id) + " " + std::to_string(r.in(40, 12000));
    case 1: return "g " + std::to_string(id) + " " + std::to_string(r.in(-24, 24));
    case 2: return "q " + std::to_string(id) + " " + std::to_string(r.in(0.3, 12));
    case 3: return "t " + std::to_string(id) + " " + std::to_string(r.below(11));
    case 4: return "b " + std::to_string(id) + " " + std::to_string(r.below(2));
    case 5: return r.below(4) == 0 ? "clear" : "reset";
    case 6: {
      std::string s = "param";
      for (long k = 0; k < n; ++k)
        s += " 5 " + std::to_string(r.in(60, 9000)) + " 2 " + std::to_string(r.in(-12, 12)) + " 0";
      return s;
    }
    case 7: return r.below(8) == 0 ? "filters " + std::to_string(1 + r.below(static_cast<unsigned>(n))) : "dump";
    default: return "f " + std::to_string(id) + " " + std::to_string(r.in(40, 12000));
  }
}

// Raw sections, each a gentle stable low-pass of its own, so that the bank
// never rings without bound; now and then the other mode and back.
std::string cascade_message(tiny_rng& r, long n) {
  switch (r.below(10)) {
    case 0: return "clear";
    case 1: return r.below(4) == 0 ? "mode 0" : "mode 1";
    case 2: return "filters " + std::to_string(1 + r.below(static_cast<unsigned>(n)));
    default: {
      std::string s = "cascade";
      const long sections = 1 + r.below(static_cast<unsigned>(n));
      for (long k = 0; k < sections; ++k) {
        const double p = r.in(0.1, 0.9);  // one real pole, one zero at -1
        s += " " + std::to_string((1 - p) / 2) + " " + std::to_string((1 - p) / 2) + " 0 " + std::to_string(-p) +
             " 0";
      }
      return s;
    }
  }
}

std::string drive_message(tiny_rng& r) {
  switch (r.below(6)) {
    case 0: case 1: return "drive " + std::to_string(r.in(1, 100));
    case 2: return "warmth " + std::to_string(r.in(-20, 20));
    case 3: return "input " + std::to_string(r.in(-20, 20));
    case 4: return "output " + std::to_string(r.in(-20, 20));
    default: return "mix " + std::to_string(r.in(0, 100));
  }
}

std::string line_message(tiny_rng& r) {
  switch (r.below(12)) {
    case 0: case 1: case 2: {
      std::string s = "list";
      const unsigned points = 1 + r.below(4);
      for (unsigned k = 0; k < points; ++k)
        s += " " + std::to_string(r.in(-1, 1)) + " " + std::to_string(r.below(12));
      return s;
    }
    case 3: return "stop";
    case 4: return "bang";
    case 5: return "int " + std::to_string(r.below(3));
    case 6: return "float " + std::to_string(r.in(-1, 1));
    case 7: return r.below(2) ? "pause" : "resume";
    case 8: return "next";
    case 9: return "points " + std::to_string(r.in(-1, 1)) + " " + std::to_string(r.below(8));
    default: return "set " + std::to_string(r.in(-1, 1)) + " " + std::to_string(r.below(8));
  }
}

std::vector<live_case> cases() {
  std::vector<live_case> v;
  v.push_back(with_post<bfilter_object>({"ky.bfilter~ 8", {1}, 1, {}, {}, [](tiny_rng& r) {
                                           return bank_message(r, 8);
                                         }}));
  v.push_back(with_post<bfilter_object>({"mcs.ky.bfilter~ 48", {3}, 1, {}, {}, [](tiny_rng& r) {
                                           return bank_message(r, 48);
                                         }}));
  v.push_back(with_post<bfilter_object>({"ky.bfilter~ 4 @mode 1", {1}, 1, {}, {}, [](tiny_rng& r) {
                                           return cascade_message(r, 4);
                                         }}));
  v.push_back(with_post<drive_object>({"ky.drive~", {1}, 1, {}, {}, drive_message}));
  v.push_back(with_post<drive_object>({"mcs.ky.drive~", {2}, 1, {}, {}, drive_message}));
  v.push_back(with_post<kyline_object>({"ky.line~", {1}, 2, {}, {}, line_message}));
  return v;
}

// What the audio thread saw: outputs and stamps, in storage made beforehand.
struct recording {
  long capacity = 0, width = 0;
  std::vector<double> out;
  std::vector<unsigned long> stamp;
  std::atomic<long> vectors{0};
  // Vector v (v > 0) ran on a newer post than the one before it.
  bool newer(long v) const { return stamp[static_cast<size_t>(v)] != stamp[static_cast<size_t>(v - 1)]; }
};

void fill_input(tavik::Object& o, long v) {
  for (long c = 0; c < o.in_chans(0); ++c)
    for (long i = 0; i < o.vector_size(); ++i) o.in(0, static_cast<int>(c))[i] = input_sample(v, c, i);
}

// The outputs of one vector, outlets then channels, into dst.
void copy_outputs(const tavik::Object& o, int outlets, double* dst) {
  for (int k = 0; k < outlets; ++k)
    for (long c = 0; c < o.out_chans(k); ++c) {
      std::memcpy(dst, o.out(k, static_cast<int>(c)), static_cast<size_t>(o.vector_size()) * sizeof(double));
      dst += o.vector_size();
    }
}

class LiveChanges : public ::testing::TestWithParam<int> {};

TEST_P(LiveChanges, EveryVectorIsItsSingleThreadReplay) {
  const live_case lc = cases()[static_cast<size_t>(GetParam())];
  std::string err;
  auto live = tavik::Object::create(lc.box, &err);
  ASSERT_TRUE(live) << err;
  live->dsp_start(kRate, kVector, lc.chans);
  long width = 0;
  for (int k = 0; k < lc.outlets; ++k) width += live->out_chans(k) * kVector;

  recording rec;
  rec.width = width;
  // Room for four times the vectors the run needs: twelve seconds of them by
  // default, should the messages be slow to reach the perform. A run that
  // fills it stops there and fails.
  const long want_vectors = live_vectors(), want_newer = want_vectors / 10;
  rec.capacity = 4 * want_vectors;
  rec.out.assign(static_cast<size_t>(rec.capacity * width), 0.0);
  rec.stamp.assign(static_cast<size_t>(rec.capacity), 0);

  tavik::AudioThread::Options opts;
  opts.period = kPeriod;
  opts.before = [&rec](tavik::Object& o) { fill_input(o, rec.vectors.load(std::memory_order_relaxed)); };
  opts.after = [&rec, &lc](tavik::Object& o) {
    const long v = rec.vectors.load(std::memory_order_relaxed);
    if (v >= rec.capacity) return;
    copy_outputs(o, lc.outlets, &rec.out[static_cast<size_t>(v * rec.width)]);
    rec.stamp[static_cast<size_t>(v)] = lc.held(o);
    rec.vectors.store(v + 1, std::memory_order_release);
  };

  // The messages sent, each with the posts made once it was handled.
  std::vector<std::pair<std::string, unsigned long>> sent;
  tiny_rng rng{std::hash<std::string>{}(lc.box)};
  const thread_tests::CountCap cap;
  long recorded = 0, newer = 0;
  {
    tavik::AudioThread audio(opts);
    audio.add(*live);
    while ((recorded < want_vectors || newer < want_newer) && recorded < rec.capacity && !cap.over()) {
      const std::string m = lc.message(rng);
      live->send(m);
      sent.emplace_back(m, lc.posts(*live));
      // A gap after every message, also after a stall: messages sent back to
      // back to catch up would keep the post open for every vector meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      for (const long now = rec.vectors.load(std::memory_order_acquire); recorded < now; ++recorded)
        newer += recorded > 0 && rec.newer(recorded);
    }
    audio.remove(*live);
  }
  EXPECT_TRUE(recorded >= want_vectors && newer >= want_newer)
      << lc.box << ": " << thread_tests::reached(recorded, want_vectors, "vectors") << ", "
      << thread_tests::reached(newer, want_newer, "on a newer post") << " " << cap.took();
  const long vectors = rec.vectors.load(std::memory_order_acquire);
  for (auto& line : live->console())
    EXPECT_EQ(line.text.find("on the audio thread"), std::string::npos) << lc.box << ": " << line.text;

  // The replay: the same box, the same DSP start, the same messages, one thread.
  auto replay = tavik::Object::create(lc.box, &err);
  ASSERT_TRUE(replay) << err;
  replay->dsp_start(kRate, kVector, lc.chans);
  std::vector<double> got(static_cast<size_t>(width));
  size_t m = 0;
  long differing = 0, first_differing = -1, changed_vectors = 0;
  for (long v = 0; v < vectors; ++v) {
    const unsigned long stamp = rec.stamp[static_cast<size_t>(v)];
    while (m < sent.size() && sent[m].second <= stamp) replay->send(sent[m++].first);
    if (v > 0 && rec.newer(v)) ++changed_vectors;
    fill_input(*replay, v);
    replay->run();
    copy_outputs(*replay, lc.outlets, got.data());
    if (std::memcmp(got.data(), &rec.out[static_cast<size_t>(v * width)], got.size() * sizeof(double)) != 0) {
      if (first_differing < 0) first_differing = v;
      ++differing;
    }
  }
  std::printf("%s: %ld vectors, %zu messages, %ld vectors on a newer post, %ld differ from their replay\n", lc.box,
              vectors, sent.size(), changed_vectors, differing);
  EXPECT_EQ(differing, 0) << lc.box << ": first at vector " << first_differing;
}

std::string case_name(const ::testing::TestParamInfo<int>& info) {
  std::string s;
  for (char c : std::string(cases()[static_cast<size_t>(info.param)].box))
    s += std::isalnum(static_cast<unsigned char>(c)) ? c : c == '~' ? 'T' : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Classes, LiveChanges, ::testing::Range(0, static_cast<int>(cases().size())), case_name);

}  // namespace
