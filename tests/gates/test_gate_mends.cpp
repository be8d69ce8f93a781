// What the gates do where the algorithm as written fails: a ramp lengthened
// while it runs, non-finite input, values that are not numbers, channel
// counts that change without a DSP start, memory that runs out. Both gates
// alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics/family/checks.h"
#include "gates/gate_checks.h"
#include "gates/gate_model.h"
#include "gates/gate_object.h"

namespace {

using family::fl;
using family::make;
using gatemodel::Chans;
using tavik::Host;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kGates[] = {"mcs.ky.gate~", "ky.gate~"};

Chans steady(size_t frames, double v) { return Chans(1, std::vector<double>(frames, v)); }

// A ramp whose length grows while it runs (a time knob turned while the gate
// closes or opens) starts afresh from the current gain: the gain never leaves
// the stretch between where it stood and the target. As written, 230 → 2000
// ms a thousand samples into the close would lift it to about 8.6.
TEST(GateMends, ALongerRampMidwayStaysBetweenGainAndTarget) {
  struct Case {
    const char* what;
    const char* box;  // after the class name
    double before, after;  // input level: opens, then closes (or the reverse)
    const char* longer;
  } cases[] = {
      {"closing, release 230 then 2000", " @release 230", 0.5, 0.0, "release 2000"},
      {"closing, smooth, release 40 then 1500", " @mode 1 @release 40", 0.5, 0.0, "release 1500"},
      {"opening, smooth, attack 2 then 10", " @mode 1 @attack 2", 0.0, 0.5, "attack 10"},
  };
  for (const char* cls : kGates)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cls) + ": " + c.what);
      auto obj = make(std::string(cls) + " @hold 0" + c.box);
      obj->dsp_start(48000, 64, {1});
      const auto* x = obj->as<gate_object>();
      obj->process({steady(64 * 300, c.before)}, 64 * 300);  // settled: open or closed
      const double from = x->gs.gain;
      const double to = c.after > 0 ? 1.0 : double(x->gate.att_lin);
      const double lo = std::min(from, to), hi = std::max(from, to);
      for (int v = 0; v < 600; ++v) {
        if (v == 8) obj->send(c.longer);
        obj->process({steady(64, c.after)}, 64);
        ASSERT_GE(x->gs.gain, lo) << v;
        ASSERT_LE(x->gs.gain, hi) << v;
      }
    }
}

// One non-finite sample counts as silence: a closed gate stays closed on it,
// nothing is poisoned, and a later signal opens it.
TEST(GateMends, NonFiniteInputLeavesNothingStuck) {
  struct Route {
    const char* cls;
    const char* extra;
  } routes[] = {{"mcs.ky.gate~", ""}, {"mcs.ky.gate~", " @hoa 1"}, {"ky.gate~", ""}};
  for (const Route& r : routes)
    for (double bad : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(r.cls) + r.extra + " " + std::to_string(bad));
      auto obj = make(std::string(r.cls) + " @release 20" + r.extra);
      obj->dsp_start(48000, 64, {1});
      const auto* x = obj->as<gate_object>();
      const double quiet = 1e-5;  // far under the threshold
      obj->process({steady(64 * 20, quiet)}, 64 * 20);
      ASSERT_NEAR(x->gs.gain, x->gate.att_lin, 1e-12);  // closed
      Chans v = steady(64, quiet);
      v[0][10] = bad;
      obj->process({v}, 64);
      EXPECT_TRUE(std::isfinite(x->gs.level));
      EXPECT_TRUE(std::isfinite(x->env_lp));
      EXPECT_NEAR(x->gs.gain, x->gate.att_lin, 1e-12);
      for (long c = 0; c < x->det.n; ++c) EXPECT_TRUE(std::isfinite(x->det.env[c]));
      const Chans after = obj->process({steady(64 * 100, quiet)}, 64 * 100);
      EXPECT_NEAR(x->gs.gain, x->gate.att_lin, 1e-12);
      for (double s : after[0]) ASSERT_TRUE(std::isfinite(s));
      obj->process({steady(64 * 20, 0.5)}, 64 * 20);
      EXPECT_GT(x->gs.gain, 0.99);
    }
}

// A float attribute given a value that is not a number changes nothing (its
// dump value neither); the threshold takes its lower bound, −99 dB, for the
// time scale as well. The audio is that of a twin that never got them.
TEST(GateMends, NotANumberAtTheSetters) {
  for (const char* cls : kGates) {
    SCOPED_TRACE(cls);
    const std::string box = std::string(cls) + " @thresh -40 @att -30 @attack 2 @hold 50 @release 100 @mix 70 "
                                               "@postgain 3 @mode 2";
    auto a = make(box);
    auto b = make(box);
    a->dsp_start(48000, 64, {1});
    b->dsp_start(48000, 64, {1});
    const Chans sig = gatemodel::bursts(1, 64 * 20, 0.3);
    a->process({sig}, sig[0].size());
    b->process({sig}, sig[0].size());
    a->send("listdump");
    const std::string dump = a->messages().back().text();
    for (const char* attr : {"att", "attack", "hold", "release", "mix", "postgain"}) a->set(attr, {fl(kNaN)});
    a->send("listdump");
    EXPECT_EQ(a->messages().back().text(), dump);
    // The threshold: −99 for both the threshold and the scale, which the
    // next time law then uses.
    a->set("thresh", {fl(kNaN)});
    b->set("thresh", {fl(-99.0)});
    EXPECT_EQ(a->get_float("thresh"), -99.0);
    EXPECT_NEAR(a->as<gate_object>()->gate.time_scale, 5.841702145, 1e-12);
    a->send("attack 3");
    b->send("attack 3");
    EXPECT_TRUE(std::isfinite(a->as<gate_object>()->gate.attack_coef));
    const Chans more = gatemodel::bursts(1, 64 * 200, 0.3, 1);
    EXPECT_EQ(a->process({more}, more[0].size()), b->process({more}, more[0].size()));
  }
}

TEST(GateMends, CountsChangedWithoutDspStart) {
  gatechecks::expect_counts_changed_without_dsp_start("mcs.ky.gate~ @thresh -40");
}

TEST(GateMends, HostChannelCountsOtherThanAtDspStart) {
  gatechecks::expect_host_counts_other_than_at_dsp_start("mcs.ky.gate~ @thresh -40");
}

TEST(GateMends, AllocationFailures) {
  gatechecks::expect_allocation_failures({"mcs.ky.gate~", "ky.gate~"}, "mcs.ky.gate~ @thresh -40");
}

}  // namespace
