// Every class the build produces, through the validator. A new module joins
// by being built; nothing here names it. TAVIK_VALIDATE_LONG=1 runs the full
// grid and long sequences (the soak); TAVIK_VALIDATE_KNOWN=1 also runs the
// checks of faults already reported to their owners.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/harness.h"
#include "host/validator/validator.h"

namespace {

using tavik::validate::Finding;
using tavik::validate::KnownIssue;
using tavik::validate::Options;
using tavik::validate::Report;

// A variable counts as on when it is set, not empty and not exactly "0"; "00" or "no" would still
// switch it on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

// Built afresh for each class from the environment; the soak raises the hang limit from 60 to 300
// seconds, and the seed keeps its default, so two runs draw the same choices.
Options options() {
  Options o;
  o.full = env_on("TAVIK_VALIDATE_LONG");
  o.run_known = env_on("TAVIK_VALIDATE_KNOWN");
  if (o.full) o.hang_seconds = 300;
  return o;
}

// Prints the summary line, then every finding and skipped known fault; the flush puts them out
// before a later class can abort the process through the watchdog, which would lose buffered
// output. The default argument is the shared known-issue list, and the validator's own tests pass
// theirs.
Report validate(const std::string& cls, const std::vector<KnownIssue>& known = tavik::validate::known_issues()) {
  Report r = tavik::validate::validate_class(cls, options(), known);
  std::printf("%s\n%s", r.line().c_str(), r.details().c_str());
  std::fflush(stdout);
  return r;
}

// ---------------------------------------------------------------- every module

std::vector<std::string> module_classes() { return tavik::Host::get().available(); }

class EveryClass : public ::testing::TestWithParam<std::string> {};

// Each class starts from an empty host log, and each finding becomes one non-fatal failure, so a
// class shows all its findings in one run.
TEST_P(EveryClass, SurvivesTheValidator) {
  tavik::Host::get().clear_log();
  Report r = validate(GetParam());
  for (const Finding& f : r.findings)
    ADD_FAILURE() << GetParam() << " [" << f.check << "] " << f.kind << ": " << f.symptom << "\n  after: " << f.trail;
}

// Test names allow only letters, digits and underscores: '~' becomes 'T' and any other character
// '_', so "mcs.ky.comp~" becomes "mcs_ky_compT".
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string s;
  for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : c == '~' ? 'T' : '_';
  return s;
}

// The parameters are whatever the host reports as available when the suite is instantiated; the
// next line keeps an empty list from failing the run.
INSTANTIATE_TEST_SUITE_P(Modules, EveryClass, ::testing::ValuesIn(module_classes()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryClass);

// ---------------------------------------------------------------- the validator itself
//
// Two small classes compiled into the test binary: a sound one the validator
// must pass, and the same object with the faults the validator exists to
// catch, which it must name.

struct vt {
  t_pxobject ob;
  // The attribute's value in decibels, written by vt_gain_set and read back through the
  // attribute's offset.
  double gain_db;
  // The linear factor derived from gain_db as 10^(dB/20): 0 dB gives 1, -20 dB gives 0.1.
  double gain;
  char mode;
  // Peak follower state carried from one perform call to the next; cleared at each DSP start and
  // by the deferred vt_later.
  double env;
  // Channel count of the first signal inlet as "inputchanged" last reported it; also the answer to
  // "multichanneloutputs" for every outlet.
  long chans;
  // The vector size of the last DSP start; the faulty class compares each call's length against
  // it.
  long blksize;
  // 64 bytes allocated on the first "hoard" message; the sound class frees them, the faulty one
  // hands them to g_leaked.
  void* hoard;
  bool bad;
  // The first outlet, a message outlet that carries the "gain" reply to bang.
  t_outlet* dump;
};

t_class* vgood_class = nullptr;
std::vector<void*> g_leaked;  // what the faulty class lost, released once the test has seen it
t_class* vbad_class = nullptr;

void vt_later(vt* x, t_symbol*, short, t_atom*) { x->env = 0; }

// Both test classes share this constructor; the box's name decides which class is allocated and
// whether the faults are on.
void* vt_new(t_symbol* s, long argc, t_atom* argv) {
  bool bad = s == gensym("test.vbad~");
  auto* x = static_cast<vt*>(object_alloc(bad ? vbad_class : vgood_class));
  if (!x) return nullptr;
  x->bad = bad;
  // Two signal inlets, the second one being what the validator drives as the key, then one message
  // outlet and one multichannel signal outlet.
  z_dsp_setup(&x->ob, 2);
  x->ob.z_misc = Z_MC_INLETS;  // in-place buffers allowed
  x->dump = outlet_new(x, nullptr);
  outlet_new(x, "multichannelsignal");
  x->gain = 1;
  x->chans = 1;
  // Queued work that runs only when the host pumps, so the validator's pumps and its frees with
  // work still pending meet a real deferred item.
  defer_low(x, (method)vt_later, nullptr, 0, nullptr);
  // After the defaults, so an "@gain" creation argument overrides them through vt_gain_set.
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

void vt_free(vt* x) {
  z_dsp_free(&x->ob);
  // The hoard block is the only sysmem allocation, so freeing it brings the leak count back to the
  // baseline; the faulty class parks the pointer in g_leaked, leaving it live until
  // release_leaked.
  if (!x->bad) sysmem_freeptr(x->hoard);
  else if (x->hoard) g_leaked.push_back(x->hoard);
}

t_max_err vt_gain_set(vt* x, t_object*, long ac, t_atom* av) {
  if (!ac || !av) return 0;
  double db = atom_getfloat(av);
  // The sound class keeps its last gain on an infinity or a NaN; the faulty one stores it, and
  // +inf makes the gain 10^(inf/20) = inf, which is the "non-finite output for finite input" the
  // attr:gain check must name.
  if (!x->bad && !std::isfinite(db)) return 0;
  x->gain_db = db;
  // Example: 12 dB gives about 3.98, -60 dB gives 0.001.
  x->gain = std::pow(10.0, db / 20.0);
  return 0;
}

void vt_bang(vt* x) {
  t_atom a;
  atom_setfloat(&a, x->gain_db);
  outlet_anything(x->dump, gensym("gain"), 1, &a);
}

void vt_set(vt* x, t_symbol*, long ac, t_atom* av) {
  // A refusal with an error line on the console; a refusal without one would be a "refused
  // silently" finding.
  if (ac < 1 || atom_gettype(av) == A_SYM) {
    object_error(&x->ob.z_ob, "set: needs a number");
    return;
  }
  // A message reaches the setter without the attribute's clip.
  double db = atom_getfloat(av);
  t_atom a;
  // The sound class clamps to the same -60..12 as its attribute's clip filter, so "set -100"
  // becomes -60; the faulty class passes any value on.
  atom_setfloat(&a, x->bad ? db : std::clamp(db, -60.0, 12.0));
  vt_gain_set(x, nullptr, 1, &a);
}

void vt_hoard(vt* x) {
  if (!x->hoard) x->hoard = sysmem_newptr(64);
}

long vt_inputchanged(vt* x, long index, long count) {
  if (index == 0) x->chans = count;
  return 1;
}
long vt_mcout(vt* x, long) { return x->chans; }

void vt_assist(vt*, void*, long m, long a, char* s) {
  // Writes "in N" for an inlet (m == 1) and "out N" otherwise; the 512 matches the size
  // host_queries treats as the whole buffer.
  std::snprintf(s, 512, "%s %ld", m == 1 ? "in" : "out", a);
}

void vt_perform(vt* x, t_object*, double** ins, long, double** outs, long numouts, long n, long, void*) {
  // A peak follower that a non-finite input must not poison for good.
  double env = x->env;
  // The faulty class writes one sample fewer whenever a call's length differs from the DSP start's
  // vector size, so the last sample of each output stays unwritten; vector-shorter and
  // vector-longer both meet that.
  long written = x->bad && n != x->blksize ? n - 1 : n;
  for (long i = 0; i < written; ++i) {
    double peak = 0;
    // The peak is taken over x->chans channels of the first inlet only.
    for (long c = 0; c < x->chans; ++c) {
      const double v = std::fabs(ins[c][i]);
      // A non-finite sample is silence to the sound class; the faulty one
      // forgets its level on a not-a-number and comes out louder after it.
      if (x->bad && std::isnan(v)) env = 0;
      // For the faulty class an infinity enters the peak: the first one sets env to inf, the next
      // gives inf + (inf - inf) * 0.999, a NaN that every later sample keeps, so the output stays
      // non-finite long after the burst.
      peak = std::max(peak, x->bad || std::isfinite(v) ? v : 0.0);
    }
    // One-pole follower: the gap to the current peak shrinks by 0.999 each sample, so from env 0 a
    // peak of 1 gives 0.001 after one sample.
    env = peak + (env - peak) * 0.999;
    if (!x->bad && !std::isfinite(env)) env = 0;
    // The higher the envelope, the lower the gain: env 1 halves it.
    double g = x->gain / (1.0 + env);
    for (long c = 0; c < numouts; ++c) {
      // The sound class outputs 0 for a non-finite input sample; the faulty one multiplies it
      // through.
      outs[c][i] = std::isfinite(ins[c][i]) || x->bad ? ins[c][i] * g : 0.0;
      // The faulty class reads the previous channel's input after writing its
      // output: in place, that input is gone.
      if (x->bad && c > 0) outs[c][i] += 1e-3 * ins[c - 1][i];
    }
  }
  x->env = env;
}

// Each start records the vector size and clears the envelope, so a restarted object begins from a
// level of zero.
void vt_dsp64(vt* x, t_object* dsp64, short*, double, long vs, long) {
  x->blksize = vs;
  x->env = 0;
  object_method(dsp64, gensym("dsp_add64"), x, vt_perform, 0, nullptr);
}

void vt_register(const char* name, t_class** where) {
  // Both test classes are built here from one set of methods; only the name decides which one
  // receives the clip filter.
  t_class* c = class_new(name, (method)vt_new, (method)vt_free, sizeof(vt), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)vt_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)vt_assist, "assist", A_CANT, 0);
  class_addmethod(c, (method)vt_inputchanged, "inputchanged", A_CANT, 0);
  class_addmethod(c, (method)vt_mcout, "multichanneloutputs", A_CANT, 0);
  class_addmethod(c, (method)vt_bang, "bang", 0);
  class_addmethod(c, (method)vt_set, "set", A_GIMME, 0);
  class_addmethod(c, (method)vt_hoard, "hoard", 0);
  // A float64 attribute stored at gain_db with vt_gain_set as its setter, so every attribute write
  // passes the same finite check.
  class_addattr(c, attr_offset_new("gain", gensym("float64"), 0, nullptr, (method)vt_gain_set, calcoffset(vt, gain_db)));
  // Only the sound class clips the attribute to -60..12; without the filter the validator's
  // out-of-range and infinite values reach vt_gain_set unchanged.
  if (std::string(name) == "test.vgood~") attr_addfilter_clip(class_attr_get(c, gensym("gain")), 1, 1, -60, 12);
  class_addattr(c, attr_offset_new("mode", gensym("char"), 0, nullptr, nullptr, calcoffset(vt, mode)));
  // Three enum values, the last one with a space in it; attr_values sends each by name and the
  // indices -1 to 3.
  class_attr_addattr_parse(c, "mode", "enumvals", gensym("atom"), 0, "off on \"on hard\"");
  class_dspinit(c);
  // Registered in the box namespace, where the validator looks the class up.
  class_register(gensym("box"), c);
  *where = c;
}

// A perform routine that never returns.
void vt_perform_stuck(vt*, t_object*, double**, long, double**, long, long, long, void*) {
  // Sleeps rather than spinning; the step that called it never ends, so only the watchdog can stop
  // the run.
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
void vt_dsp64_stuck(vt* x, t_object* dsp64, short*, double, long, long) {
  object_method(dsp64, gensym("dsp_add64"), x, vt_perform_stuck, 0, nullptr);
}
t_class* vstuck_class = nullptr;
void* vt_new_stuck(t_symbol*, long, t_atom*) {
  auto* x = static_cast<vt*>(object_alloc(vstuck_class));
  // One signal inlet and one signal outlet, just enough for a DSP start.
  if (x) z_dsp_setup(&x->ob, 1), outlet_new(x, "signal");
  return x;
}
void vstuck_main(void*) {
  // z_dsp_free serves directly as the free method, since the object allocates nothing else.
  t_class* c = class_new("test.vstuck~", (method)vt_new_stuck, (method)z_dsp_free, sizeof(vt), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)vt_dsp64_stuck, "dsp64", A_CANT, 0);
  class_dspinit(c);
  class_register(gensym("box"), c);
  vstuck_class = c;
}

// Install functions that add_builtin hands to the host.
void vgood_main(void*) { vt_register("test.vgood~", &vgood_class); }
void vbad_main(void*) { vt_register("test.vbad~", &vbad_class); }

void release_leaked() {
  // Called at the end of each faulty-class test, after the leak finding has been checked, so the
  // blocks do not stay allocated into later tests.
  for (void* p : g_leaked) sysmem_freeptr(p);
  g_leaked.clear();
}

// check_prefix must match the start of a finding's check ("burst-" covers burst-nan and
// burst-inf); kind must match exactly.
bool found(const Report& r, const std::string& check_prefix, const std::string& kind) {
  for (auto& f : r.findings)
    if (f.check.rfind(check_prefix, 0) == 0 && f.kind == kind) return true;
  return false;
}

TEST(Validator, PassesASoundClass) {
  tavik::Host::get().add_builtin("test.vgood~", vgood_main);
  // An empty known list, so no entry can hide a finding; the two counts show that the grid and the
  // message phases really ran.
  Report r = validate("test.vgood~", {});
  EXPECT_TRUE(r.findings.empty()) << r.details();
  EXPECT_GT(r.combos, 10);
  EXPECT_GT(r.messages, 50);
}

TEST(Validator, NamesEveryFaultOfAFaultyClass) {
  tavik::Host::get().add_builtin("test.vbad~", vbad_main);
  Report r = validate("test.vbad~", {});
  EXPECT_TRUE(found(r, "burst-", "still non-finite one second after a non-finite burst ended")) << r.details();
  EXPECT_TRUE(found(r, "burst-peak", "louder after a non-finite burst")) << r.details();
  EXPECT_TRUE(found(r, "attr:gain", "non-finite output for finite input")) << r.details();
  EXPECT_TRUE(found(r, "vector-shorter", "output left unwritten")) << r.details();
  EXPECT_TRUE(found(r, "vector-longer", "output left unwritten")) << r.details();
  // The "leak" finding carries the default kind "fault".
  EXPECT_TRUE(found(r, "leak", "fault")) << r.details();
  EXPECT_TRUE(found(r, "inplace", "in-place output differs")) << r.details();
  release_leaked();
}

TEST(ValidatorDeathTest, AHangStopsTheRunWithItsStep) {
  // The watchdog runs as a second thread, and the threadsafe style re-executes the test binary for
  // the death test instead of forking a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tavik::Host::get().add_builtin("test.vstuck~", vstuck_main);
  Options o;
  o.hang_seconds = 0.5;
  // The first perform call comes from the "create" phase's first box, whose step label is
  // "test.vstuck~: create: run 64 noise"; the regex matches its start.
  EXPECT_DEATH(tavik::validate::validate_class("test.vstuck~", o, {}), "HANG: .*test.vstuck~: create: run 64");
}

TEST(Validator, AKnownFaultIsNotRunButNamed) {
  tavik::Host::get().add_builtin("test.vbad~", vbad_main);
  // One exact check id and one "attr:" prefix, which covers both attr:gain and attr:mode.
  std::vector<KnownIssue> known = {{"test.vbad~", "burst-inf", "an infinity poisons the envelope for good"},
                                   {"test.vbad~", "attr:", "gain is not clipped"}};
  Report r = validate("test.vbad~", known);
  // With the entry in place burst-inf does not run; burst-nan still does, so the faulty class's
  // other findings may remain.
  EXPECT_FALSE(found(r, "burst-inf", "still non-finite one second after a non-finite burst ended"));
  EXPECT_FALSE(found(r, "attr:gain", "non-finite output for finite input"));
  EXPECT_EQ(r.skipped.size(), 3u) << r.details();  // "attr:" names every attribute
  release_leaked();
}

}  // namespace
