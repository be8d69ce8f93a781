// The compressor family under a hostile host and patcher: channel counts that
// change without a DSP start, DSP starts that grow and shrink the channels,
// every allocation failing in turn, and not-a-number sent to every float
// attribute. Each case runs for every member of the family.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "compressors/comp_object.h"
#include "dynamics/glue/dump_tables.h"

namespace {

using namespace family;
using tavik::Host;

const ModelClass* const kFamily[] = {&kMcsKyComp, &kKyComp, &kMcsKyKomp, &kMcsKyLim, &kKyLim};

// Channel counts per signal inlet for a class: the one-signal members take
// one channel on each inlet, komp has no key inlet.
std::vector<long> chans_for(const ModelClass& cls, long nsig, long nkey) {
  if (cls.one_signal) return {1, 1};
  if (!cls.takes("key")) return {nsig};
  return {nsig, nkey};
}

bool takes_all(const ModelClass& cls, const Settings& st) {
  for (const Setting& s : st)
    if (!cls.takes(s.name)) return false;
  return true;
}

// A box with the class's own attributes: compressing, with the lookahead on,
// then `extra`; what the class does not take is left out.
std::string busy_box(const ModelClass& cls, const Settings& extra = {}) {
  Settings st{{"thresh", -24}, {"ratio", 4}, {"lookahead", 1}};
  st.insert(st.end(), extra.begin(), extra.end());
  Settings taken;
  for (const Setting& s : st)
    if (cls.takes(s.name)) taken.push_back(s);
  return box(cls, taken);
}

// Runs `vectors` vectors of a tone through obj (every channel of every inlet)
// and returns every output sample, vector after vector.
std::vector<double> run_tone(tavik::Object& obj, int vectors, long vs = 64, int first = 0) {
  std::vector<double> got;
  for (int v = first; v < first + vectors; ++v) {
    for (int inlet = 0; inlet < 2 && inlet < static_cast<int>(obj.instance()->nsignals); ++inlet)
      for (int c = 0; c < obj.in_chans(inlet); ++c) {
        double* in = obj.in(inlet, c);
        for (long i = 0; i < vs; ++i) in[i] = tone(c + 3 * inlet, static_cast<size_t>(v * vs + i), 0.9);
      }
    obj.run(vs);
    for (int c = 0; c < obj.out_chans(0); ++c) got.insert(got.end(), obj.out(0, c), obj.out(0, c) + vs);
  }
  return got;
}

void expect_written_and_finite(const std::vector<double>& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_NE(out[i], tavik::kUntouched) << i;
    ASSERT_TRUE(std::isfinite(out[i])) << i;
  }
}

using inputchanged_fn = long (*)(t_object*, long, long);

inputchanged_fn inputchanged_of(const tavik::Object& obj) {
  return reinterpret_cast<inputchanged_fn>(obj.instance()->cls->find_method("inputchanged")->fn);
}

// ---------------------------------------------------------------- channel counts

// "inputchanged" to more and to fewer channels without a DSP start: the
// arrays and the host's signal arrays keep the counts of the last DSP start,
// so the object goes on exactly as its twin that heard nothing.
TEST(DynamicsHardening, InputchangedWithoutDspStartChangesNothingUntilTheNext) {
  for (const ModelClass* cls : kFamily) {
    if (cls->one_signal) continue;
    for (const Settings& extra :
         {Settings{}, Settings{{"key", 1}}, Settings{{"hoa", 1}}, Settings{{"key", 1}, {"hoa", 1}}}) {
      if (!takes_all(*cls, extra)) continue;
      SCOPED_TRACE(busy_box(*cls, extra));
      auto a = make(busy_box(*cls, extra));
      auto b = make(busy_box(*cls, extra));
      a->dsp_start(48000, 64, chans_for(*cls, 2, 2));
      b->dsp_start(48000, 64, chans_for(*cls, 2, 2));
      const inputchanged_fn changed = inputchanged_of(*a);
      int first = 0;
      for (auto [nsig, nkey] : {std::pair{8L, 6L}, std::pair{1L, 0L}, std::pair{64L, 64L}, std::pair{0L, 0L}}) {
        changed(a->rec(), 0, nsig);
        if (cls->takes("key")) changed(a->rec(), 1, nkey);
        const auto got = run_tone(*a, 4, 64, first);
        const auto want = run_tone(*b, 4, 64, first);
        first += 4;
        expect_written_and_finite(got);
        ASSERT_EQ(got, want) << nsig << " " << nkey;
      }
    }
  }
}

// A host that passes other arrays than the counts of the last DSP start, and a
// key inlet that has no channel: the perform routine reads and writes only
// what the host passed, processes what the arrays of both sides hold, writes
// silence to any further output, and a missing key is silence, never a read
// past the host's arrays.
TEST(DynamicsHardening, HostArraysOtherThanAtDspStart) {
  struct Case {
    const char* box;
    long sig, key;   // counts at DSP start
    long ins, outs;  // arrays the host then passes
    bool quiet;      // the detector hears nothing
  };
  const Case cases[] = {
      {" @key 1", 2, 2, 4, 2, false},        // as at DSP start
      {" @key 1", 2, 2, 2, 2, true},         // the key's arrays are missing
      {" @key 1 @hoa 1", 2, 0, 2, 2, true},  // no key channel, first-channel mode
      {" @key 1 @hoa 1", 2, 2, 2, 2, true},
      {" @key 1", 2, 0, 2, 2, true},
      {"", 2, 1, 3, 1, false},               // fewer outputs
      {"", 2, 1, 1, 3, false},               // fewer inputs, more outputs
      {" @hoa 1", 3, 1, 0, 2, true},         // no inputs at all
  };
  for (const ModelClass* cls : {&kMcsKyComp, &kMcsKyLim}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(cls->name + c.box + ", " + std::to_string(c.sig) + "+" + std::to_string(c.key) + " at DSP start, " +
                   std::to_string(c.ins) + " in, " + std::to_string(c.outs) + " out");
      auto obj = make(cls->name + " @thresh -30" + c.box);
      const inputchanged_fn changed = inputchanged_of(*obj);
      changed(obj->rec(), 0, c.sig);
      changed(obj->rec(), 1, c.key);
      DirectDsp host(*obj, {c.sig, c.key});
      ASSERT_TRUE(host.dsp.routine);
      const Chans out = host.run(c.ins, c.outs, 20);
      expect_processed_then_silent(out, std::min({c.sig, c.ins, c.outs}));
      EXPECT_EQ(obj->as<comp_object>()->gs.level == 0.0, c.quiet);
    }
  }
}

// ---------------------------------------------------------------- line bookkeeping

// DSP starts growing and shrinking the channels release exactly what the one
// before allocated: nothing leaks, nothing is freed twice (the sanitizer
// build), and every channel of every start is processed.
// First-channel mode with the key on and the key arrays gone: the detector
// follows silence, exactly as with a key channel of zeros.
TEST(DynamicsHardening, FirstChannelKeyWithoutKeyArraysIsSilence) {
  for (const ModelClass* cls : kFamily) {
    if (!cls->takes("hoa") || !cls->takes("key")) continue;
    SCOPED_TRACE(cls->name);
    auto gone = make(busy_box(*cls, {{"hoa", 1}, {"key", 1}}));
    auto zeros = make(busy_box(*cls, {{"hoa", 1}, {"key", 1}}));
    DirectDsp h_gone(*gone, {1, 1}), h_zeros(*zeros, {1, 1});
    std::vector<double> sig(64, 0.5), loud(64, 0.9), silent(64, 0.0), out_a(64), out_b(64);
    double* ins_loud[] = {sig.data(), loud.data()};
    double* ins_zero[] = {sig.data(), silent.data()};
    double* outs_a[] = {out_a.data()};
    double* outs_b[] = {out_b.data()};
    for (int v = 0; v < 20; ++v) {  // both compress on a loud key
      h_gone.dsp.routine(gone->rec(), &h_gone.dsp.header, ins_loud, 2, outs_a, 1, 64, 0, nullptr);
      h_zeros.dsp.routine(zeros->rec(), &h_zeros.dsp.header, ins_loud, 2, outs_b, 1, 64, 0, nullptr);
    }
    for (int v = 0; v < 400; ++v) {
      h_gone.dsp.routine(gone->rec(), &h_gone.dsp.header, ins_zero, 1, outs_a, 1, 64, 0, nullptr);
      h_zeros.dsp.routine(zeros->rec(), &h_zeros.dsp.header, ins_zero, 2, outs_b, 1, 64, 0, nullptr);
      ASSERT_EQ(out_a, out_b) << "vector " << v;
    }
    EXPECT_GT(out_a[63], 0.45);  // released: the gain is back near unity
  }
}

TEST(DynamicsHardening, DspStartsCyclingChannelCounts) {
  const long baseline = Host::get().sysmem_live();
  for (const ModelClass* cls : kFamily) {
    for (const Settings& extra : {Settings{}, Settings{{"key", 1}}}) {
      if (!takes_all(*cls, extra)) continue;
      SCOPED_TRACE(busy_box(*cls, extra));
      auto obj = make(busy_box(*cls, extra));
      const comp_object* x = obj->as<comp_object>();
      int first = 0;
      for (auto [nsig, nkey] : {std::pair{1L, 3L}, std::pair{64L, 2L}, std::pair{2L, 64L}, std::pair{8L, 1L},
                                std::pair{1L, 1L}}) {
        obj->dsp_start(48000, nsig == 64 ? 32 : 64, chans_for(*cls, nsig, nkey));
        const long want = cls->one_signal ? 1 : nsig;
        EXPECT_EQ(x->line.nlines, want);
        EXPECT_EQ(x->safety.n, want);
        EXPECT_EQ(obj->out_chans(0), want);
        expect_written_and_finite(run_tone(*obj, 3, nsig == 64 ? 32 : 64, first));
        first += 3;
      }
    }
  }
  EXPECT_EQ(Host::get().sysmem_live(), baseline);
}

// ---------------------------------------------------------------- allocation failure

// Each allocation of the constructor failing in turn: no object, one error
// line that says what is missing, and everything it got released.
TEST(DynamicsHardening, CreationFailsCleanlyAtEveryAllocation) {
  for (const ModelClass* cls : kFamily) {
    SCOPED_TRACE(cls->name);
    const std::string box = busy_box(*cls);
    const long baseline = Host::get().sysmem_live();
    long calls = Host::get().sysmem_calls();
    make(box);
    calls = Host::get().sysmem_calls() - calls;
    ASSERT_GT(calls, 0);
    for (long k = 1; k <= calls; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(calls));
      Host::get().clear_log();
      Host::get().fail_sysmem_at(k);
      std::string err;
      auto obj = tavik::Object::create(box, &err);
      Host::get().fail_sysmem_at(0);
      EXPECT_FALSE(obj);
      const auto lines = Host::get().console();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].kind, standin::Event::object_error);
      EXPECT_EQ(lines[0].text.rfind(cls->name + ": out of memory: no room for ", 0), 0u) << lines[0].text;
      EXPECT_EQ(Host::get().sysmem_live(), baseline);
    }
    Host::get().fail_object_alloc_at(1);
    EXPECT_FALSE(tavik::Object::create(box));
    EXPECT_EQ(Host::get().sysmem_live(), baseline);
  }
}

// Each allocation of a DSP start failing in turn: one error line, silence
// without touching the missing arrays, and after the next DSP start the
// object sounds exactly as its twin whose DSP starts all succeeded.
TEST(DynamicsHardening, DspStartFailsCleanlyAtEveryAllocation) {
  const long baseline = Host::get().sysmem_live();
  for (const ModelClass* cls : kFamily) {
    // mcs.ky.komp~, without a key inlet, runs its first-channel mode alone.
    for (const Settings& extra : {Settings{}, Settings{{"hoa", 1}, {"key", 1}}}) {
      if (!extra.empty() && !cls->takes("hoa")) continue;
      SCOPED_TRACE(busy_box(*cls, extra));
      const std::vector<long> chans = chans_for(*cls, 3, 2);
      long calls = 0;
      {
        auto probe = make(busy_box(*cls, extra));
        calls = Host::get().sysmem_calls();
        probe->dsp_start(48000, 64, chans);
        calls = Host::get().sysmem_calls() - calls;
      }
      ASSERT_GT(calls, 0);
      for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(calls));
        auto a = make(busy_box(*cls, extra));
        auto b = make(busy_box(*cls, extra));
        Host::get().clear_log();
        Host::get().fail_sysmem_at(k);
        a->dsp_start(48000, 64, chans);
        Host::get().fail_sysmem_at(0);
        b->dsp_start(48000, 64, chans);
        const auto lines = Host::get().console();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].kind, standin::Event::object_error);
        EXPECT_EQ(lines[0].text.rfind(cls->name + ": out of memory: no signal state for ", 0), 0u) << lines[0].text;

        for (double s : run_tone(*a, 3)) ASSERT_EQ(s, 0.0);
        run_tone(*b, 3);
        a->dsp_start(48000, 64, chans);
        b->dsp_start(48000, 64, chans);
        const auto got = run_tone(*a, 30, 64, 3);
        expect_written_and_finite(got);
        ASSERT_EQ(got, run_tone(*b, 30, 64, 3));
      }
    }
  }
  EXPECT_EQ(Host::get().sysmem_live(), baseline);
}

// Tables whose allocation failed: the dumps and "set" send and write nothing.
TEST(DynamicsHardening, DumpTablesThatFailedDoNothing) {
  const long baseline = Host::get().sysmem_live();
  for (long k = 1; k <= 3; ++k) {
    dump_tables d{};
    Host::get().fail_sysmem_at(k);
    dump_tables_new(&d, gensym("x"), 12);
    Host::get().fail_sysmem_at(0);
    EXPECT_EQ(d.params, nullptr);
    EXPECT_EQ(Host::get().sysmem_live(), baseline);
    dump_set_float(&d, 0, 1.0);
    dump_setname(&d, gensym("y"));
    dump_maxdump(&d);  // no outlet: sending anything would crash
    dump_listdump(&d);
    dump_tables_free(&d);
  }
}

// ---------------------------------------------------------------- non-numbers

// Not-a-number sent to every float attribute, before and during DSP: the
// attribute, its dump value and the output stay exactly as in the twin that
// never heard it, and finite input keeps giving finite output.
TEST(DynamicsHardening, NotANumberChangesNoFloatAttribute) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const ModelClass* cls : kFamily) {
    SCOPED_TRACE(cls->name);
    auto a = make(busy_box(*cls, {{"mode", 1}, {"attack", 5}, {"postgain", -3}}));
    auto b = make(busy_box(*cls, {{"mode", 1}, {"attack", 5}, {"postgain", -3}}));
    std::vector<std::string> floats;
    for (const auto& attr : a->instance()->cls->attrs)
      if (std::string(attr->type->s_name) == "float64") floats.push_back(attr->name->s_name);
    ASSERT_GE(floats.size(), 4u);
    auto poison = [&] {
      for (const std::string& name : floats) {
        a->set(name, {fl(nan)});
        EXPECT_EQ(a->get_float(name), b->get_float(name)) << name;
      }
      a->send("listdump");
      b->send("listdump");
      EXPECT_EQ(a->messages().back().text(), b->messages().back().text());
    };
    poison();
    a->dsp_start(44100, 64, chans_for(*cls, 2, 1));
    b->dsp_start(44100, 64, chans_for(*cls, 2, 1));
    auto got = run_tone(*a, 20);
    ASSERT_EQ(got, run_tone(*b, 20));
    poison();
    got = run_tone(*a, 40, 64, 20);
    expect_written_and_finite(got);
    ASSERT_EQ(got, run_tone(*b, 40, 64, 20));
  }
}

}  // namespace
