// Checks that the gate families share: the hardening of the shared
// scaffolding, run on one family's classes. mc_box is a multichannel box of
// the family whose settings keep it working.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "gates/gate_model.h"

namespace gatechecks {

using gatemodel::Chans;
using gatemodel::Settings;

struct ModelCase {
  const char* what;
  Settings st;
  double sr = 48000;
  long vs = 64;
  long nsig = 2, nkey = 0;
};

// A multichannel class against its model, bit for bit, over the cases: bursts
// on the signal inlet, quieter ones on the key (silence without key channels).
template <class Model>
void expect_model(const gatemodel::GateClass& cls, const std::vector<ModelCase>& cases, Model model) {
  for (const ModelCase& c : cases) {
    const std::string text = gatemodel::box(cls, c.st);
    SCOPED_TRACE(std::string(c.what) + ": " + text);
    auto obj = family::make(text);
    ASSERT_TRUE(obj);
    obj->dsp_start(c.sr, c.vs, {c.nsig, c.nkey});
    const size_t frames = static_cast<size_t>(c.vs) * 250;
    const Chans sig = gatemodel::bursts(static_cast<int>(c.nsig), frames, 0.3);
    const Chans key = c.nkey ? gatemodel::bursts(static_cast<int>(c.nkey), frames, 0.05, 3)
                             : Chans(1, std::vector<double>(frames, 0.0));
    const Chans got = obj->process({sig, key}, frames);
    const Chans want = model(cls, c.st, c.sr, sig, key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
  }
}


// "inputchanged" may report other counts before the next DSP start: the
// routine keeps to the counts of the last one, and the audio stays that of a
// twin that never heard of the change.
inline void expect_counts_changed_without_dsp_start(const std::string& mc_box) {
  for (const char* extra : {"", " @key 1", " @hoa 1 @key 1"}) {
    SCOPED_TRACE(extra);
    const std::string box = mc_box + extra;
    auto a = family::make(box);
    auto b = family::make(box);
    a->dsp_start(48000, 64, {2, 1});
    b->dsp_start(48000, 64, {2, 1});
    using changed_fn = long (*)(t_object*, long, long);
    auto changed = reinterpret_cast<changed_fn>(a->instance()->cls->find_method("inputchanged")->fn);
    changed(a->rec(), 0, 6);
    changed(a->rec(), 1, 4);
    const Chans sig = gatemodel::bursts(2, 64 * 50, 0.3), key = gatemodel::bursts(1, 64 * 50, 0.2, 2);
    EXPECT_EQ(a->process({sig, key}, sig[0].size()), b->process({sig, key}, sig[0].size()));
  }
}

// A host that passes other channel counts than at DSP start: what both the
// DSP start and the host's arrays have is processed, any further output is
// silent, and nothing outside the arrays is touched.
inline void expect_host_counts_other_than_at_dsp_start(const std::string& mc_box) {
  struct Case {
    long at_start, ins, outs;
  };
  for (Case c : {Case{2, 4, 4}, Case{4, 2, 2}, Case{2, 3, 1}, Case{2, 1, 3}, Case{2, 0, 2}})
    for (const char* extra : {"", " @hoa 1", " @key 1", " @hoa 1 @key 1"}) {
      SCOPED_TRACE(std::to_string(c.at_start) + " at DSP start, " + std::to_string(c.ins) + " in, " +
                   std::to_string(c.outs) + " out" + extra);
      auto obj = family::make(mc_box + extra);
      family::DirectDsp host(*obj, {c.at_start});
      ASSERT_TRUE(host.dsp.routine);
      const Chans out = host.run(c.ins, c.outs, 20);
      // The creation's counts (2 signal channels, no key) stand until an
      // "inputchanged": no key channel leaves the keyed detector on silence.
      const long processed = std::min({2L, c.ins, c.outs});
      for (size_t ch = 0; ch < out.size(); ++ch)
        for (double s : out[ch]) {
          ASSERT_TRUE(std::isfinite(s)) << ch;
          if (static_cast<long>(ch) >= processed) {
            ASSERT_EQ(s, 0.0) << ch;
          }
        }
    }
}

// Memory that runs out: a constructor returns no object and keeps nothing;
// a DSP start posts one line, stays silent and recovers at the next one.
inline void expect_allocation_failures(std::initializer_list<const char*> classes, const std::string& mc_box) {
  using tavik::Host;
  const long baseline = Host::get().sysmem_live();
  for (const char* cls : classes) {
    SCOPED_TRACE(cls);
    long calls = Host::get().sysmem_calls();
    family::make(cls);
    calls = Host::get().sysmem_calls() - calls;
    ASSERT_GT(calls, 0);
    for (long k = 1; k <= calls; ++k) {
      Host::get().clear_log();
      Host::get().fail_sysmem_at(k);
      auto obj = tavik::Object::create(cls);
      Host::get().fail_sysmem_at(0);
      EXPECT_FALSE(obj) << k;
      EXPECT_EQ(Host::get().sysmem_live(), baseline);
    }
  }
  auto a = family::make(mc_box);
  auto b = family::make(mc_box);
  Host::get().clear_log();
  Host::get().fail_sysmem_at(1);
  a->dsp_start(48000, 64, {3});
  Host::get().fail_sysmem_at(0);
  b->dsp_start(48000, 64, {3});
  const auto lines = Host::get().console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("out of memory"), std::string::npos) << lines[0].text;
  const Chans sig = gatemodel::bursts(3, 64 * 30, 0.3);
  for (const auto& ch : a->process({sig}, sig[0].size()))
    for (double s : ch) ASSERT_EQ(s, 0.0);
  // The twin's output smoothing runs on through the same time; silence keeps its hold at 0.
  b->process({Chans(3, std::vector<double>(sig[0].size(), 0.0))}, sig[0].size());
  a->dsp_start(48000, 64, {3});
  b->dsp_start(48000, 64, {3});
  EXPECT_EQ(a->process({sig}, sig[0].size()), b->process({sig}, sig[0].size()));
}

}  // namespace gatechecks
