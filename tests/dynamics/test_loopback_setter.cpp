// A cord from the message outlet back into the object: the meter's own
// message calls a setter on the audio thread, in the middle of a vector. What
// the setter's law computes acts from the next sample computed. So the vector
// is, bit for bit, a vector split where the setter ran with the change made
// between its two parts, and up to there it is a vector without the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"

namespace {

using family::Chans;
using family::fl;
using family::make;

// The meter's 40 ms are 1764 samples at this rate: it fires inside a chunk
// of the engine (64 samples), not at a chunk's end.
constexpr double kSr = 44100.0;
constexpr long kPeriod = 1764;
constexpr long kVector = 4096;

struct Case {
  const char* what;
  const char* box;  // the meter on
  long chans;
  double amp;
  // Whole meter periods run before the vector looked at, so that it starts
  // with a settled level (the stage working) or not, and with the meter due
  // at its sample kPeriod - 1.
  int periods_before;
  const char* answered;  // the meter message that the cord carries back
  const char* attr;
  double value;
  // Where, counted from the firing sample, the split run makes the change: 1
  // (from the next sample), or 0 where the change reaches a step of the
  // firing sample that comes after the call.
  long split_after;
};

class Run {
 public:
  Run(const Case& c, const Chans& in) : c_(c), in_(in), out_(c.chans) {
    obj_ = make(c.box);
    obj_->dsp_start(kSr, kVector, {c.chans});
    for (int p = 0; p < c.periods_before; ++p) part(kPeriod);
  }

  void part(long n) {
    for (long ch = 0; ch < c_.chans; ++ch) std::copy_n(in_[ch].begin() + at_, n, obj_->in(0, static_cast<int>(ch)));
    obj_->run(n);
    for (long ch = 0; ch < c_.chans; ++ch) {
      const double* o = obj_->out(0, static_cast<int>(ch));
      out_[ch].insert(out_[ch].end(), o, o + n);
    }
    at_ += n;
  }
  void change() { obj_->set(c_.attr, {fl(c_.value)}); }

  tavik::Object& obj() { return *obj_; }
  const Chans& out() const { return out_; }
  size_t start() const { return static_cast<size_t>(c_.periods_before) * kPeriod; }

 private:
  const Case& c_;
  const Chans& in_;
  std::unique_ptr<tavik::Object> obj_;
  Chans out_;
  long at_ = 0;
};

// The frames from..to-1 where a and b differ, over every channel.
long differing(const Chans& a, const Chans& b, size_t from, size_t to) {
  long n = 0;
  for (size_t ch = 0; ch < a.size(); ++ch)
    for (size_t i = from; i < to; ++i) n += a[ch][i] != b[ch][i];
  return n;
}

void expect_next_sample(const Case& c) {
  SCOPED_TRACE(c.what);
  const Chans in = family::signal(static_cast<int>(c.chans), c.periods_before * kPeriod + kVector, c.amp);

  // The vector whose meter message comes back as the setter.
  Run looped(c, in);
  bool answered = false;
  standin::Instance* const self = looped.obj().instance();
  tavik::Host::get().on_event([&](const standin::Event& e) {
    if (answered || e.kind != standin::Event::outlet_message || e.obj != self) return;
    if (e.selector != gensym(c.answered)) return;
    answered = true;
    looped.change();
  });
  looped.part(kVector);
  tavik::Host::get().on_event(nullptr);
  ASSERT_TRUE(answered);

  // The same change between two vectors, where the setter ran.
  const long split = kPeriod - 1 + c.split_after;
  Run split_run(c, in);
  split_run.part(split);
  split_run.change();
  split_run.part(kVector - split);

  Run unchanged(c, in);
  unchanged.part(kVector);

  const size_t start = looped.start(), end = start + kVector, at = start + static_cast<size_t>(split);
  EXPECT_EQ(differing(looped.out(), unchanged.out(), 0, at), 0) << "before the change";
  EXPECT_EQ(differing(looped.out(), split_run.out(), 0, end), 0) << "against the split vector";
  EXPECT_GT(differing(looped.out(), unchanged.out(), at, end), 0) << "the change does not show";
}

TEST(LoopbackSetter, ActsFromTheNextSample) {
  const Case cases[] = {
      // The one-signal compressor's first vector runs as one plain pass (the
      // stage idle at its start); after a loud period it runs with its
      // targets ahead of the channel (the stage working).
      {"ky.comp~, idle at the start", "ky.comp~ @meter 1 @thresh -40 @ratio 10", 1, 0.3, 0, "meter", "thresh", 0, 1},
      {"ky.comp~, working", "ky.comp~ @meter 1 @thresh -40 @ratio 10", 1, 0.3, 1, "meter", "thresh", 0, 1},
      {"mcs.ky.comp~, three channels idle", "mcs.ky.comp~ @meter 1 @thresh -40 @ratio 10", 3, 0.3, 0, "meter",
       "thresh", 0, 1},
      {"mcs.ky.comp~, three channels working", "mcs.ky.comp~ @meter 1 @thresh -40 @ratio 10", 3, 0.3, 1, "meter",
       "thresh", 0, 1},
      {"mcs.ky.comp~, gain compensation", "mcs.ky.comp~ @meter 1 @thresh -30 @ratio 6 @auto 1", 2, 0.3, 1, "meter",
       "thresh", -10, 1},
      {"mcs.ky.comp~, post gain", "mcs.ky.comp~ @meter 1 @thresh -30 @ratio 4", 2, 0.3, 1, "meter", "postgain", -12,
       1},
      // Once every smoothed output value has arrived, bit for bit, the loop
      // stops stepping them; a setter in the vector starts them again.
      {"mcs.ky.comp~, post gain once the output's smoothing has arrived", "mcs.ky.comp~ @meter 1 @thresh -30 @ratio 4",
       2, 0.3, 8, "meter", "postgain", -12, 1},
      {"ky.comp~ idle, post gain once the output's smoothing has arrived", "ky.comp~ @meter 1 @thresh 0 @ratio 4", 1,
       0.3, 8, "meter", "postgain", -12, 1},
      {"mcs.ky.lim~", "mcs.ky.lim~ @meter 1 @thresh -20", 2, 0.5, 1, "meter", "thresh", 0, 1},
      {"mcs.ky.gate~", "mcs.ky.gate~ @meter 1 @thresh -20", 2, 0.05, 1, "meter", "thresh", -60, 1},
      {"ky.gate~", "ky.gate~ @meter 1 @thresh -20", 1, 0.05, 1, "meter", "thresh", -60, 1},
      {"mcs.ky.gate~, dry/wet", "mcs.ky.gate~ @meter 1 @thresh -20", 2, 0.05, 1, "meter", "mix", 40, 1},
      {"mcs.ky.egate~", "mcs.ky.egate~ @meter 1 @thresh -20 @ratio 0.5", 2, 0.05, 1, "meter", "thresh", -50, 1},
      // The expander-compressors fire two meters in one sample, the
      // expander's first. Their compressor stage follows the first call in
      // that very sample; the rest of the sample came before it.
      {"mcs.ky.ecomp~, answering cmeter", "mcs.ky.ecomp~ @meter 1 @cthresh -40 @cratio 10", 2, 0.3, 1, "cmeter",
       "cthresh", 0, 1},
      {"mcs.ky.ecomp~, compressor answering emeter", "mcs.ky.ecomp~ @meter 1 @cthresh -40 @cratio 10", 2, 0.3, 1,
       "emeter", "cthresh", 0, 0},
      {"mcs.ky.ecomp~, expander answering emeter", "mcs.ky.ecomp~ @meter 1 @ethresh -20 @eratio 0.5", 2, 0.05, 1,
       "emeter", "ethresh", -50, 1},
      {"mcs.ky.ecomp~, post gain answering emeter", "mcs.ky.ecomp~ @meter 1 @cthresh -30 @cratio 4", 2, 0.3, 1,
       "emeter", "postgain", -12, 1},
      {"mcs.ky.ecomp~, compressor bypass answering emeter", "mcs.ky.ecomp~ @meter 1 @cthresh -40 @cratio 10", 2, 0.3,
       1, "emeter", "cbypass", 1, 0},
      {"ky.ecomp~, answering cmeter", "ky.ecomp~ @meter 1 @cthresh -40 @cratio 10", 1, 0.3, 1, "cmeter", "cthresh",
       0, 1},
  };
  for (const Case& c : cases) expect_next_sample(c);
}

}  // namespace
