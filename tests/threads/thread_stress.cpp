// Every class the build produces, its perform routine running vector after
// vector on an audio thread while this thread sends it every message and
// attribute with random values, reads attributes back, pumps the queue,
// switches the view, restarts DSP with other channel counts and frees and
// re-creates the object. A new module joins by being built.
//
// What fails here: a crash, a non-finite output for finite input, a perform
// routine that allocates; under the ThreadSanitizer build of ./tavik test,
// any data race (the sanitizer fails the run). Each class runs until this
// thread has taken its steps and the audio thread has run its vectors beside
// them; TAVIK_STRESS_STEPS sets the steps per class (default 30000, 10000
// under ThreadSanitizer; a third as many vectors).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/harness.h"
#include "host/validator/validator.h"
#include "threads/count_cap.h"

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

using tavik::validate::flt;
using tavik::validate::lng;
using tavik::validate::sy;

// Values a patch can send: usual ones, the ends of ranges, nonsense.
t_atom random_atom(Rng& r) {
  static const std::vector<double> floats = {0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 100.0, -24.0, -60.0, 1000.0,
                                             20000.0, 1e6, -1e6, 1e300, HUGE_VAL, -HUGE_VAL,
                                             std::numeric_limits<double>::quiet_NaN()};
  static const std::vector<t_atom_long> longs = {0, 1, -1, 2, 3, 4, 8, 48, 49, 1000, -1000, 1000000};
  static const std::vector<const char*> words = {"foo", "", "envelop", "MIDI note", "param", "cascade"};
  switch (r.below(8)) {
    case 0: case 1: return lng(r.pick(longs));
    case 2: case 3: return flt(r.pick(floats));
    case 4: return sy(r.pick(words));
    default: return flt((r.unit() * 2 - 1) * r.pick(std::vector<double>{1, 10, 100, 1000}));
  }
}

std::vector<t_atom> random_list(Rng& r) {
  size_t n = r.below(10) == 0 ? r.pick(std::vector<size_t>{40, 250, 600}) : r.below(12);
  std::vector<t_atom> v;
  for (size_t i = 0; i < n; ++i) v.push_back(random_atom(r));
  return v;
}

// Messages whose arguments are raw filter coefficients: a random set can make
// a stable-looking patch ring without bound, which is the user's to avoid.
bool unbounded_after(const std::string& selector) { return selector == "cascade"; }

// ThreadSanitizer reports a race the first time both sides of it run, not
// by chance, so its build takes a third of the steps (each ten times slower).
#if defined(__SANITIZE_THREAD__)
constexpr long kSteps = 10000;
#elif defined(__has_feature)
constexpr long kSteps = __has_feature(thread_sanitizer) ? 10000 : 30000;
#else
constexpr long kSteps = 30000;
#endif

long stress_steps() {
  const char* v = std::getenv("TAVIK_STRESS_STEPS");
  const long n = v && *v ? std::atol(v) : kSteps;
  return n > 0 ? n : kSteps;
}

struct Counts {
  std::atomic<long> vectors{0}, nonfinite{0};
};

class Stress {
 public:
  explicit Stress(std::string cls) : cls_(std::move(cls)), rng_{std::hash<std::string>{}(cls_)} {
    audio_ = std::make_unique<tavik::AudioThread>(tavik::AudioThread::Options{
        {}, [this](tavik::Object& o) { fill(o); }, [this](tavik::Object& o) { look(o); }});
  }

  void run() {
    const long want_steps = stress_steps(), want_vectors = want_steps / 3;
    const thread_tests::CountCap cap;
    create();
    // The vectors count too: traffic the audio thread never ran beside proves nothing.
    auto short_of = [&] { return steps < want_steps || vectors + counts_.vectors.load() < want_vectors; };
    while (short_of() && !cap.over() && !::testing::Test::HasFatalFailure()) step();
    const bool got_there = !short_of();
    finish();
    audio_.reset();
    EXPECT_TRUE(got_there || ::testing::Test::HasFatalFailure())
        << cls_ << ": " << thread_tests::reached(steps, want_steps, "steps") << " and "
        << thread_tests::reached(vectors, want_vectors, "vectors") << " " << cap.took();
  }

  long steps = 0, vectors = 0, restarts = 0, recreations = 0;

 private:
  void create() {
    std::string err;
    obj_ = tavik::Object::create(cls_ + " stress", &err);
    ASSERT_TRUE(obj_) << err;
    unbounded_ = false;
    tavik::Host::get().pump();
    restart();
    if (!serial()) audio_->add(*obj_);
  }

  // TAVIK_STRESS_SERIAL=1: the same traffic with one vector after each step
  // on this thread, to tell a fault of the hand-over from one of the class.
  static bool serial() {
    const char* v = std::getenv("TAVIK_STRESS_SERIAL");
    return v && *v == '1';
  }

  void restart() {
    const long nin = obj_->instance()->nsignals;
    std::vector<long> chans;
    for (long i = 0; i < nin; ++i) chans.push_back(i > 0 && rng_.below(3) == 0 ? 0 : 1 + static_cast<long>(rng_.below(8)));
    obj_->dsp_start(rng_.pick(std::vector<double>{44100, 48000, 96000}), rng_.pick(std::vector<long>{16, 64, 128}),
                    chans);
    ++restarts;
  }

  // Called with the object off the audio thread: all its vectors are done.
  // Nothing to do when its creation failed (a failure already).
  void finish() {
    if (!obj_) return;
    audio_->remove(*obj_);
    vectors += counts_.vectors.exchange(0);
    const long bad = counts_.nonfinite.exchange(0);
    if (!unbounded_) {
      EXPECT_EQ(bad, 0) << cls_ << ": non-finite output for finite input";
    }
    for (auto& line : obj_->console())
      EXPECT_EQ(line.text.find("on the audio thread"), std::string::npos) << cls_ << ": " << line.text;
    obj_.reset();
    tavik::Host::get().clear_log();  // the log of a long run would only grow
  }

  void step() {
    ++steps;
    if (serial()) {
      fill(*obj_);
      obj_->run();
      look(*obj_);
    }
    const standin::Instance* inst = obj_->instance();
    const t_class* c = inst->cls;
    const size_t op = rng_.below(100);
    if (op < 40 && !c->methods.empty()) {
      auto it = c->methods.begin();
      std::advance(it, static_cast<long>(rng_.below(c->methods.size())));
      const auto& [sel, m] = *it;
      if (m.types.size() == 1 && m.types[0] == A_CANT) return;  // the host's own calls
      std::vector<t_atom> args;
      if (!m.types.empty() && m.types[0] == A_GIMME) {
        args = random_list(rng_);
      } else {
        for (short t : m.types)
          args.push_back(rng_.below(8) == 0 ? random_atom(rng_)
                         : t == A_SYM       ? sy(rng_.pick(std::vector<const char*>{"foo", "bar"}))
                         : t == A_LONG      ? lng(static_cast<t_atom_long>(rng_.below(2000)) - 1000)
                                            : flt((rng_.unit() * 2 - 1) * 2000));
      }
      if (unbounded_after(sel->s_name)) unbounded_ = true;
      obj_->send(sel, args);
    } else if (op < 78 && !c->attrs.empty()) {
      const standin::Attr& a = *c->attrs[rng_.below(c->attrs.size())];
      std::vector<t_atom> v = rng_.below(6) == 0 ? random_list(rng_) : std::vector<t_atom>{random_atom(rng_)};
      obj_->set(a.name->s_name, v);
    } else if (op < 86 && !c->attrs.empty()) {
      obj_->get(c->attrs[rng_.below(c->attrs.size())]->name->s_name);
    } else if (op < 90) {
      obj_->send(rng_.below(2) ? "1.5" : "3");
    } else if (op < 94) {
      tavik::Host::get().pump();
    } else if (op < 96) {
      switch (rng_.below(3)) {
        case 0: obj_->set_locked(rng_.below(2)); break;
        case 1: obj_->set_visible(rng_.below(2)); break;
        default: obj_->set_bgcolor({rng_.unit(), rng_.unit(), rng_.unit(), 1.0});
      }
    } else if (op < 99) {
      restart();
    } else {
      finish();
      ++recreations;
      create();
    }
  }

  // On the audio thread: noise with bursts, always finite.
  void fill(tavik::Object& o) {
    for (int i = 0; i < 4; ++i)
      for (long ch = 0; ch < o.in_chans(i); ++ch) {
        double* x = o.in(i, static_cast<int>(ch));
        const double gain = (audio_rng_.next() & 7) == 0 ? 4.0 : 0.5;
        for (long s = 0; s < o.vector_size(); ++s) x[s] = (audio_rng_.unit() * 2 - 1) * gain;
      }
  }

  void look(tavik::Object& o) {
    counts_.vectors.fetch_add(1, std::memory_order_relaxed);
    for (int outlet = 0; outlet < 4; ++outlet)
      for (long ch = 0; ch < o.out_chans(outlet); ++ch) {
        const double* y = o.out(outlet, static_cast<int>(ch));
        for (long s = 0; s < o.vector_size(); ++s)
          if (!std::isfinite(y[s]) && y[s] != tavik::kUntouched) {
            counts_.nonfinite.fetch_add(1, std::memory_order_relaxed);
            return;
          }
      }
  }

  std::string cls_;
  Rng rng_;
  Rng audio_rng_{0x5eed};
  std::unique_ptr<tavik::AudioThread> audio_;
  std::unique_ptr<tavik::Object> obj_;
  Counts counts_;
  bool unbounded_ = false;
};

class EveryClass : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryClass, RunsBesideMessageTraffic) {
  Stress s(GetParam());
  s.run();
  std::printf("%s: %ld steps, %ld vectors, %ld DSP starts, %ld re-creations\n", GetParam().c_str(), s.steps,
              s.vectors, s.restarts, s.recreations);
}

std::vector<std::string> box_classes() {
  std::vector<std::string> out;
  for (const std::string& name : tavik::Host::get().available()) {
    auto info = tavik::describe(name);
    if (info && info->box) out.push_back(name);
  }
  return out;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string s;
  for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : c == '~' ? 'T' : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryClass, ::testing::ValuesIn(box_classes()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryClass);

// The mode itself: objects run on the thread, and starting DSP or freeing an
// object waits for its vector, never for anything else.
TEST(AudioThread, RunsObjectsAndStopsAroundDspStartAndFree) {
  auto classes = box_classes();
  ASSERT_FALSE(classes.empty());
  std::atomic<long> seen{0};
  tavik::AudioThread audio({{}, nullptr, [&](tavik::Object&) { ++seen; }});
  auto a = tavik::Object::create(classes.front());
  a->dsp_start(48000, 64);
  audio.add(*a);
  audio.wait_rounds(10);
  EXPECT_GE(seen.load(), 10);
  a->dsp_start(96000, 32);  // waits for the current vector, then runs on
  audio.wait_rounds(10);
  a.reset();  // leaves the thread first
  const long after = seen.load();
  audio.wait_rounds(10);
  EXPECT_EQ(seen.load(), after);
}

}  // namespace
