// What the expander-gates do where the algorithm as written fails: a mode out
// of 0..3, a post gain that is not a number, non-finite input, channel counts
// that change without a DSP start, memory that runs out. Both classes alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics/family/checks.h"
#include "gates/egate_model.h"
#include "gates/gate_checks.h"
#include "gates/egate_object.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using tavik::Host;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kEgates[] = {"mcs.ky.egate~", "ky.egate~"};

Chans steady(size_t frames, double v) { return Chans(1, std::vector<double>(frames, v)); }
Chans silent_key(size_t frames) { return steady(frames, 0.0); }

// "mode -1" and "mode 255" are stored as given (-1 in the byte); as written
// the fall side would then compute a ramp length that the smoother uses as a
// one-pole coefficient, and the gain would reach Inf within ~80 samples. The
// fall side takes the one-pole the smoother runs, so the gain stays between
// the floor and 1 both ways, downward and upward.
TEST(EgateMends, ModeOutOfRangeKeepsTheGainBounded) {
  for (const char* cls : kEgates)
    for (const char* ratio : {"0.5", "2"})
      for (const char* mode : {"mode -1", "mode 255"}) {
        SCOPED_TRACE(std::string(cls) + " ratio " + ratio + " " + mode);
        auto obj = make(std::string(cls) + " @thresh -30 @ratio " + ratio);
        obj->send(mode);
        EXPECT_EQ(obj->get_long("mode"), -1);
        obj->dsp_start(48000, 64, {1, 1});
        const auto* x = obj->as<egate_object>();
        const double floor_gain = x->es.floor_gain;
        const double lo = std::min(1.0, floor_gain), hi = std::max(1.0, floor_gain);
        const size_t frames = 64 * 400;
        const Chans sig = gatemodel::bursts(1, frames, 0.3);
        for (size_t v = 0; v < frames / 64; ++v) {
          Chans part(1, std::vector<double>(sig[0].begin() + 64 * v, sig[0].begin() + 64 * (v + 1)));
          const Chans out = obj->process({part, silent_key(64)}, 64);
          for (double s : out[0]) ASSERT_TRUE(std::isfinite(s)) << v;
          ASSERT_GE(x->gs.gain, lo - 1e-12) << v;
          ASSERT_LE(x->gs.gain, hi + 1e-12) << v;
        }
      }
}

// The post gain setter, as written, stores a not-a-number that the smoothed
// post gain never forgets. It changes nothing: dump and audio stay those of a
// twin that never got it. Values in range are exact (the model's cases).
TEST(EgateMends, NotANumberAtTheSetters) {
  for (const char* cls : kEgates) {
    SCOPED_TRACE(cls);
    const std::string box = std::string(cls) + " @thresh -30 @ratio 0.4 @att -30 @attack 2 @hold 50 "
                                               "@release 100 @mix 70 @postgain 3 @mode 2";
    auto a = make(box);
    auto b = make(box);
    a->dsp_start(48000, 64, {1, 1});
    b->dsp_start(48000, 64, {1, 1});
    const Chans sig = gatemodel::bursts(1, 64 * 20, 0.3);
    a->process({sig, silent_key(sig[0].size())}, sig[0].size());
    b->process({sig, silent_key(sig[0].size())}, sig[0].size());
    a->send("listdump");
    const std::string dump = a->messages().back().text();
    for (const char* attr : {"postgain", "att", "attack", "hold", "release", "mix"}) a->set(attr, {fl(kNaN)});
    a->send("listdump");
    EXPECT_EQ(a->messages().back().text(), dump);
    // The threshold and the ratio take their lower bounds.
    a->set("thresh", {fl(kNaN)});
    b->set("thresh", {fl(-60.0)});
    a->set("ratio", {fl(kNaN)});
    b->set("ratio", {fl(0.01)});
    const Chans more = gatemodel::bursts(1, 64 * 200, 0.3, 1);
    const Chans oa = a->process({more, silent_key(more[0].size())}, more[0].size());
    EXPECT_EQ(oa, b->process({more, silent_key(more[0].size())}, more[0].size()));
    for (double s : oa[0]) ASSERT_TRUE(std::isfinite(s));
  }
}

// One non-finite sample counts as silence: the gain stays at the floor,
// nothing is poisoned, and the gain follows a loud signal up and a quiet one
// back to the floor.
TEST(EgateMends, NonFiniteInputLeavesNothingStuck) {
  struct Route {
    const char* cls;
    const char* extra;
  } routes[] = {{"mcs.ky.egate~", ""}, {"mcs.ky.egate~", " @hoa 1"}, {"ky.egate~", ""}};
  for (const Route& r : routes)
    for (double bad : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(r.cls) + r.extra + " " + std::to_string(bad));
      auto obj = make(std::string(r.cls) + " @ratio 0.5 @thresh -30 @release 20 @mode 2" + r.extra);
      obj->dsp_start(48000, 64, {1, 1});
      const auto* x = obj->as<egate_object>();
      const double quiet = 1e-5;  // under the floor
      obj->process({steady(64 * 100, quiet), silent_key(64 * 100)}, 64 * 100);  // the rise from 0 settled
      ASSERT_NEAR(x->gs.gain, x->es.floor_gain, 1e-12);
      Chans v = steady(64, quiet);
      v[0][10] = bad;
      obj->process({v, silent_key(64)}, 64);
      EXPECT_TRUE(std::isfinite(x->gs.level));
      EXPECT_TRUE(std::isfinite(x->gs.gain));
      for (long c = 0; c < x->det.n; ++c) EXPECT_TRUE(std::isfinite(x->det.env[c]));
      EXPECT_NEAR(x->gs.gain, x->es.floor_gain, 1e-12);
      obj->process({steady(64 * 100, 0.5), silent_key(64 * 100)}, 64 * 100);
      EXPECT_GT(x->gs.gain, 0.99);
      const Chans after = obj->process({steady(64 * 2000, quiet), silent_key(64 * 2000)}, 64 * 2000);
      EXPECT_NEAR(x->gs.gain, x->es.floor_gain, 1e-9);
      for (double s : after[0]) ASSERT_TRUE(std::isfinite(s));
    }
}

TEST(EgateMends, CountsChangedWithoutDspStart) {
  gatechecks::expect_counts_changed_without_dsp_start("mcs.ky.egate~ @ratio 0.5 @thresh -30");
}

TEST(EgateMends, HostChannelCountsOtherThanAtDspStart) {
  gatechecks::expect_host_counts_other_than_at_dsp_start("mcs.ky.egate~ @ratio 0.5 @thresh -30");
}

TEST(EgateMends, AllocationFailures) {
  gatechecks::expect_allocation_failures({"mcs.ky.egate~", "ky.egate~"}, "mcs.ky.egate~ @ratio 0.5 @thresh -30");
}

}  // namespace
