// ky.envf~ against the independent model, sample by sample, and the numbers
// its users rely on: the smoother coefficient, the DC step, the ripple of
// steady sines, the decay time, DSP restarts, the texts and the setters that
// only code reaches; then the mends (non-finite input, creation arguments,
// the hand-over).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>

#include "dynamics/family/checks.h"
#include "envelope_follower/envf.h"
#include "envf_model.h"
#include "threads/count_cap.h"

namespace {

using family::make;
using envfmodel::Model;

constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The record's fields keep their documented order.
static_assert(offsetof(envf_object, sr) < offsetof(envf_object, env));
static_assert(offsetof(envf_object, env) < offsetof(envf_object, smooth));
static_assert(offsetof(envf_object, smooth) < offsetof(envf_object, lp_coef));
static_assert(offsetof(envf_object, lp_coef) < offsetof(envf_object, lp_freq));
static_assert(offsetof(envf_object, lp_freq) < offsetof(envf_object, FilterCoeff));
static_assert(offsetof(envf_object, FilterCoeff) < offsetof(envf_object, hp_state));
static_assert(offsetof(envf_object, hp_state) < offsetof(envf_object, hp_freq));
static_assert(offsetof(envf_object, hp_freq) < offsetof(envf_object, hp_gain_db));
static_assert(offsetof(envf_object, hp_gain_db) < offsetof(envf_object, hp_q));
static_assert(offsetof(envf_object, hp_q) < offsetof(envf_object, hp_type));
static_assert(offsetof(envf_object, hp_type) < offsetof(envf_object, box));
static_assert(offsetof(envf_object, box) < offsetof(envf_object, box_color));
static_assert(sizeof(envf_section) == 6 * sizeof(double) && sizeof(envf_hp_memory) == 4 * sizeof(double));

envf_object* rec(tavik::Object& o) { return o.as<envf_object>(); }

// The signal through the object, vector by vector; the last vector may be short.
std::vector<double> run(tavik::Object& obj, const std::vector<double>& in) {
  std::vector<double> out(in.size());
  const size_t vs = static_cast<size_t>(obj.vector_size());
  for (size_t at = 0; at < in.size(); at += vs) {
    const size_t n = std::min(vs, in.size() - at);
    std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n), obj.in(0, 0));
    obj.run(static_cast<long>(n));
    std::copy(obj.out(0, 0), obj.out(0, 0) + n, out.begin() + static_cast<long>(at));
  }
  return out;
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) {
      ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", the model gives " << want[i];
      return;
    }
}

std::vector<double> sine(double hz, double amp, size_t frames, double sr = 48000.0) {
  std::vector<double> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = amp * std::sin(2 * kPi * hz * static_cast<double>(i) / sr);
  return s;
}

// Bursts of tone and noise with silences between, so that the follower both
// rises and decays, and the high-pass both rings and settles.
std::vector<double> bursts(size_t frames, unsigned seed = 1) {
  std::vector<double> s(frames);
  unsigned h = seed;
  for (size_t i = 0; i < frames; ++i) {
    h = h * 1664525u + 1013904223u;
    const double noise = static_cast<double>(h >> 8) / 8388608.0 - 1.0;
    const size_t phase = i % 4000;
    const double gate = phase < 1500 ? 1.0 : phase < 2500 ? 0.05 : 0.0;
    s[i] = gate * (0.6 * std::sin(2 * kPi * 440.0 * static_cast<double>(i) / 48000.0) + 0.3 * noise) + 0.1;
  }
  return s;
}

TEST(KyEnvf, CreationSettings) {
  auto obj = make("ky.envf~");
  const envf_object* x = rec(*obj);
  const Model m;
  EXPECT_EQ(x->sr, 48000.0);
  EXPECT_EQ(x->env, 0.0);
  EXPECT_EQ(x->smooth, 0.0);
  EXPECT_EQ(x->lp_freq, 400.0);
  EXPECT_EQ(x->lp_coef, 0.9476640437570562);
  EXPECT_EQ(x->hp_freq, 50.0);
  EXPECT_EQ(x->hp_gain_db, 0.0);
  EXPECT_EQ(x->hp_q, 0.7);
  EXPECT_EQ(x->hp_type, 2);
  const biquad_coeffs& c = x->FilterCoeff.c;
  EXPECT_EQ(c.b0, m.b0);
  EXPECT_EQ(c.b1, m.b1);
  EXPECT_EQ(c.b2, m.b2);
  EXPECT_EQ(c.a1, m.a1);
  EXPECT_EQ(c.a2, m.a2);
  EXPECT_EQ(x->hp_state.s1, 0.0);
  EXPECT_EQ(x->hp_state.s2, 0.0);
  EXPECT_EQ(x->box_color.red, 0.996);
  EXPECT_EQ(x->box_color.green, 0.573);
  EXPECT_EQ(x->box_color.blue, 0.0);
  EXPECT_EQ(x->box_color.alpha, 1.0);
  EXPECT_TRUE(obj->console().empty());
}

// The class reads no creation argument: numbers, words and "@" words alike
// are ignored without a word, and the object is the one a bare box makes.
TEST(KyEnvf, CreationArgumentsAreIgnored) {
  for (const char* box : {"ky.envf~ @foo 1", "ky.envf~ @freq 100", "ky.envf~ 12 foo 3.5", "ky.envf~ -1 @ @lp_freq",
                          "ky.envf~ bar @baz qux 7 @hp_q"}) {
    auto& host = tavik::Host::get();
    host.clear_log();
    std::string err;
    auto obj = tavik::Object::create(box, &err);
    ASSERT_TRUE(obj) << box << ": " << err;
    host.pump();
    EXPECT_TRUE(host.console().empty()) << box << ": " << host.console()[0].text;
    const envf_object* x = rec(*obj);
    EXPECT_EQ(x->lp_freq, 400.0) << box;
    EXPECT_EQ(x->hp_freq, 50.0) << box;
    EXPECT_EQ(x->hp_q, 0.7) << box;
    obj->dsp_start(48000, 64);
    Model m;
    const auto in = bursts(1000);
    expect_bits(run(*obj, in), m.run(in), box);
  }
}

TEST(KyEnvf, SmootherCoefficientPerRate) {
  const struct {
    double sr, coef;
  } rates[] = {{48000, 0.9476640437570562}, {44100, 0.9430405018830041}, {96000, 0.9738230516921269}};
  for (const auto& r : rates) {
    auto obj = make("ky.envf~");
    obj->dsp_start(r.sr, 64);
    EXPECT_EQ(rec(*obj)->lp_coef, r.coef) << r.sr;
    EXPECT_EQ(Model::coef(r.sr, 400.0), r.coef) << r.sr;
  }
}

TEST(KyEnvf, AgainstTheModel) {
  const size_t frames = 20000;
  const struct {
    const char* what;
    std::vector<double> in;
    double sr;
    long vs;
    bool inplace;
  } cases[] = {
      {"bursts at 48 kHz, vector 64", bursts(frames), 48000, 64, false},
      {"bursts at 44.1 kHz, vector 100, in place", bursts(frames, 7), 44100, 100, true},
      {"bursts at 96 kHz, vector 1", bursts(frames, 3), 96000, 1, false},
      {"1 kHz sine", sine(1000, 1.0, frames), 48000, 64, false},
      {"100 Hz sine at 8 kHz", sine(100, 0.5, frames, 8000), 8000, 512, false},
      {"a DC step", std::vector<double>(frames, 1.0), 48000, 32, false},
  };
  for (const auto& c : cases) {
    auto obj = make("ky.envf~");
    obj->set_inplace(c.inplace);
    obj->dsp_start(c.sr, c.vs);
    Model m;
    m.dsp_start(c.sr);
    expect_bits(run(*obj, c.in), m.run(c.in), c.what);
  }
}

// Restarts: at the same rate everything runs on; at a new rate the envelope
// and the smoother start again from 0 under a section designed for that
// rate, while the high-pass memory carries over.
TEST(KyEnvf, DspRestarts) {
  auto obj = make("ky.envf~");
  Model m;
  const auto in = bursts(3000);
  obj->dsp_start(48000, 64);
  m.dsp_start(48000);
  expect_bits(run(*obj, in), m.run(in), "first start");
  const envf_object* x = rec(*obj);
  const double s1 = x->hp_state.s1, s2 = x->hp_state.s2, env = x->env, smooth = x->smooth;
  ASSERT_NE(s1, 0.0);
  ASSERT_NE(env, 0.0);

  obj->dsp_start(48000, 64);
  EXPECT_EQ(x->env, env);
  EXPECT_EQ(x->smooth, smooth);
  EXPECT_EQ(x->hp_state.s1, s1);
  EXPECT_EQ(x->hp_state.s2, s2);
  m.dsp_start(48000);
  expect_bits(run(*obj, in), m.run(in), "same rate");

  const double t1 = x->hp_state.s1, t2 = x->hp_state.s2;
  obj->dsp_start(96000, 64);
  EXPECT_EQ(x->sr, 96000.0);
  EXPECT_EQ(x->env, 0.0);
  EXPECT_EQ(x->smooth, 0.0);
  EXPECT_EQ(x->hp_state.s1, t1);
  EXPECT_EQ(x->hp_state.s2, t2);
  m.dsp_start(96000);
  EXPECT_EQ(x->FilterCoeff.c.b0, m.b0);
  EXPECT_EQ(x->FilterCoeff.c.a2, m.a2);
  EXPECT_EQ(x->lp_coef, 0.9738230516921269);
  // From silence only the high-pass memory still speaks, into an envelope
  // and a smoother that start again from 0.
  const std::vector<double> quiet(500, 0.0);
  expect_bits(run(*obj, quiet), m.run(quiet), "new rate");
}

// A step from 0 to 1 (at sample 0): the high-pass lets the edge through and
// removes the DC.
TEST(KyEnvf, DcStepIsRemoved) {
  auto obj = make("ky.envf~");
  obj->dsp_start(48000, 64);
  const auto out = run(*obj, std::vector<double>(1001, 1.0));
  EXPECT_NEAR(out[100], 0.864, 0.0005);
  EXPECT_LT(out[1000], 0.019);
  EXPECT_GT(out[1000], 0.018);
}

// Steady sines of amplitude 1 after they settle: the band the output ripples in.
TEST(KyEnvf, SineRipple) {
  const struct {
    double hz, lo, hi;
  } tones[] = {{1000, 1.019, 1.034}, {100, 0.65, 1.01}};
  for (const auto& t : tones) {
    auto obj = make("ky.envf~");
    obj->dsp_start(48000, 64);
    const auto out = run(*obj, sine(t.hz, 1.0, 48000));
    double lo = out[24000], hi = out[24000];
    for (size_t i = 24000; i < out.size(); ++i) {
      lo = std::min(lo, out[i]);
      hi = std::max(hi, out[i]);
    }
    EXPECT_NEAR(lo, t.lo, 0.005) << t.hz;
    EXPECT_NEAR(hi, t.hi, 0.005) << t.hz;
  }
}

// After a loud burst the envelope falls by 261/263 per sample: to a tenth in
// about 301 samples at any rate (6.3 ms at 48 kHz, 3.1 ms at 96 kHz). The
// burst is at half the rate, which the high-pass passes whole and leaves
// almost no residue of; the few samples over ln 0.1 / ln(261/263) = 301.3
// are that residue.
TEST(KyEnvf, DecayToATenth) {
  for (double sr : {48000.0, 96000.0}) {
    auto obj = make("ky.envf~");
    obj->dsp_start(sr, 1);
    const envf_object* x = rec(*obj);
    std::vector<double> burst(2000);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = i % 2 ? -1.0 : 1.0;
    run(*obj, burst);
    const double top = x->env;
    EXPECT_NEAR(top, 1.0, 1e-3);
    long k = 0;
    while (x->env > top / 10 && k < 1000) {
      obj->in(0, 0)[0] = 0.0;
      obj->run(1);
      ++k;
    }
    EXPECT_GE(k, 301) << sr;
    EXPECT_LE(k, 305) << sr;
    EXPECT_NEAR(static_cast<double>(k) / sr * 1000.0, sr == 48000.0 ? 6.3 : 3.1, 0.1) << sr;
  }
}

// Disabled, or a vector of no samples: the output is not written and no
// state moves.
TEST(KyEnvf, DisabledOrEmptyVectorLeavesOutputAlone) {
  auto obj = make("ky.envf~");
  obj->dsp_start(48000, 64);
  run(*obj, bursts(640));
  const envf_object* x = rec(*obj);
  const double env = x->env, s1 = x->hp_state.s1;
  for (long i = 0; i < 64; ++i) obj->in(0, 0)[i] = 0.5;
  obj->run(0);
  EXPECT_EQ(obj->out(0, 0)[0], tavik::kUntouched);
  obj->set_disabled(true);
  obj->run();
  for (long i = 0; i < 64; ++i) ASSERT_EQ(obj->out(0, 0)[i], tavik::kUntouched) << i;
  EXPECT_EQ(x->env, env);
  EXPECT_EQ(x->hp_state.s1, s1);
}

TEST(KyEnvf, Texts) {
  auto obj = make("ky.envf~");
  family::expect_texts(*obj, {"Signal input", tavik::kAssistUnchanged, "(signal) envfd input", tavik::kAssistUnchanged},
                       "ky.envf~ -> V1.4.1 2022");
  EXPECT_EQ(obj->assist(1, -1), tavik::kAssistUnchanged);
  const auto info = tavik::describe("ky.envf~");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->attributes.empty());
  ASSERT_EQ(info->inlets.size(), 1u);
  ASSERT_EQ(info->outlets.size(), 1u);
  EXPECT_EQ(info->outlets[0].kind, "signal");
}

// The setters no message reaches: each clamps its value, then designs with
// the stored others at the stored rate. A value that is not a number changes
// nothing.
TEST(KyEnvf, UnregisteredSetters) {
  auto obj = make("ky.envf~");
  obj->dsp_start(44100, 64);
  envf_object* x = rec(*obj);
  const auto expect_design = [&](const std::string& what) {
    biquad_coeffs want{9, 9, 9, 9, 9};
    BiqQ(44100, &want, x->hp_type, x->hp_freq, x->hp_q, x->hp_gain_db);
    EXPECT_EQ(std::memcmp(&x->FilterCoeff.c, &want, sizeof want), 0) << what;
  };
  const struct {
    const char* what;
    void (*set)(envf_object*, double);
    double envf_object::*field;
    double value, stored;
  } cases[] = {
      {"F below", envf_hpfilterF, &envf_object::hp_freq, 10, 30},
      {"F", envf_hpfilterF, &envf_object::hp_freq, 1234.5, 1234.5},
      {"F above", envf_hpfilterF, &envf_object::hp_freq, 6000, 5000},
      {"F +inf", envf_hpfilterF, &envf_object::hp_freq, kInf, 5000},
      {"F -inf", envf_hpfilterF, &envf_object::hp_freq, -kInf, 30},
      {"F nan", envf_hpfilterF, &envf_object::hp_freq, kNaN, 30},
      {"G below", envf_hpfilterG, &envf_object::hp_gain_db, -80, -60},
      {"G", envf_hpfilterG, &envf_object::hp_gain_db, 6, 6},
      {"G above", envf_hpfilterG, &envf_object::hp_gain_db, 41, 40},
      {"G nan", envf_hpfilterG, &envf_object::hp_gain_db, kNaN, 40},
      {"Q below", envf_hpfilterQ, &envf_object::hp_q, 0, 0.001},
      {"Q", envf_hpfilterQ, &envf_object::hp_q, 2.5, 2.5},
      {"Q above", envf_hpfilterQ, &envf_object::hp_q, 25, 20},
      {"Q nan", envf_hpfilterQ, &envf_object::hp_q, kNaN, 20},
  };
  for (const auto& c : cases) {
    c.set(x, c.value);
    EXPECT_EQ(x->*c.field, c.stored) << c.what;
    expect_design(c.what);
  }
  const struct {
    long value, stored;
  } types[] = {{-3, 0}, {0, 0}, {1, 1}, {5, 5}, {6, 6}, {11, 6}};
  for (const auto& t : types) {
    envf_hpfilterT(x, t.value);
    EXPECT_EQ(x->hp_type, t.stored) << t.value;
    expect_design("T " + std::to_string(t.value));
  }
  envf_hpfilterT(x, 0);
  EXPECT_EQ(x->FilterCoeff.c.b0, 1.0);  // the identity section
  EXPECT_EQ(x->FilterCoeff.c.a1, 0.0);

  envf_lpfilter(x, 1000);
  EXPECT_EQ(x->lp_freq, 1000.0);
  EXPECT_EQ(x->lp_coef, Model::coef(44100, 1000));
  envf_lpfilter(x, kNaN);
  EXPECT_EQ(x->lp_freq, 1000.0);
  EXPECT_EQ(x->lp_coef, Model::coef(44100, 1000));
  // The smoother's frequency also holds across DSP starts.
  obj->dsp_start(48000, 64);
  EXPECT_EQ(x->lp_coef, Model::coef(48000, 1000));
}

// A NaN or an infinity in the input counts as silence: the output is what the
// same signal with 0 there gives, and stays finite for good.
TEST(KyEnvf, NonFiniteSamplesCountAsSilence) {
  for (double bad : {kNaN, kInf, -kInf}) {
    auto obj = make("ky.envf~");
    auto ref = make("ky.envf~");
    obj->dsp_start(48000, 64);
    ref->dsp_start(48000, 64);
    auto in = bursts(6000), zeroed = in;
    for (size_t i : {100u, 101u, 2000u, 4100u}) {
      in[i] = bad;
      zeroed[i] = 0.0;
    }
    const auto out = run(*obj, in);
    expect_bits(out, run(*ref, zeroed), "against zeros");
    Model m;
    expect_bits(out, m.run(in), "against the model");
    for (double v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(rec(*obj)->hp_state.s1));
  }
}

// Allocation failures cannot reach the follower: its section and memory are
// part of the record, so creation asks for no block and a failure injected
// into the next allocations leaves it whole.
TEST(KyEnvf, NoBlockToLose) {
  auto& host = tavik::Host::get();
  const long live = host.sysmem_live(), calls = host.sysmem_calls();
  host.clear_log();
  host.fail_sysmem_at(1);
  auto obj = make("ky.envf~");
  host.fail_sysmem_at(0);
  EXPECT_TRUE(host.console().empty());
  EXPECT_EQ(host.sysmem_live(), live);
  EXPECT_EQ(host.sysmem_calls(), calls);
  obj->dsp_start(48000, 64);
  const auto in = bursts(2000);
  Model m;
  expect_bits(run(*obj, in), m.run(in), "after a failed allocation");
}

// A vector that begins while the message side has the mailbox open (a
// setter between its open and its post) runs on the last set the perform
// took, whole: not silence, and nothing of the slot being written. The post
// arrives at the next vector. On the very first vector after a DSP start at
// a new rate (the set is that start's, not the creation one), when nothing
// was waiting, and when the open took back a post the perform had not taken.
TEST(KyEnvf, AVectorMeetingAnOpenMailboxRunsOnTheLastSet) {
  auto obj = make("ky.envf~");
  obj->dsp_start(96000, 64);
  envf_object* x = rec(*obj);
  Model m;
  m.dsp_start(96000);
  const auto in = bursts(64 * 40);
  const auto vector = [&](size_t k) { return std::vector<double>(in.begin() + 64 * k, in.begin() + 64 * (k + 1)); };
  size_t k = 0;
  const struct {
    const char* what;
    double hp_freq;  // 0: no setter before the open
    bool unread;
  } cases[] = {
      {"first vector at a new rate", 0, false},
      {"nothing waiting", 0, false},
      {"a post not yet taken", 200, true},
  };
  for (const auto& c : cases) {
    if (c.hp_freq) envf_hpfilterF(x, c.hp_freq);
    bool unread = !c.unread;
    envf_set& s = mailbox_open(x->post, &unread);
    EXPECT_EQ(unread, c.unread) << c.what;
    // What a half-written slot may hold: the perform must not read it.
    s.hp.b0 = s.hp.a1 = s.lp_coef = kNaN;
    expect_bits(run(*obj, vector(k)), m.run(vector(k)), c.what);
    ++k;
    // The sender writes the whole set, as the setters do.
    s.hp = x->FilterCoeff.c;
    s.lp_coef = x->lp_coef;
    mailbox_post(x->post);
    if (c.hp_freq) {
      m.hp_freq = c.hp_freq;
      m.design();
    }
    for (const size_t end = k + 5; k < end; ++k) expect_bits(run(*obj, vector(k)), m.run(vector(k)), c.what);
  }
}

// The setters never wait for the audio thread: the set the perform holds is
// its own and stays as it was, and the next vector takes every change posted
// since as one.
TEST(KyEnvf, SettersNeverWaitAndArriveTogether) {
  auto obj = make("ky.envf~");
  obj->dsp_start(48000, 64);
  envf_object* x = rec(*obj);
  Model m;
  const auto in = bursts(64 * 20);
  const std::vector<double> first(in.begin(), in.begin() + 640), rest(in.begin() + 640, in.end());
  expect_bits(run(*obj, first), m.run(first), "before");
  const envf_set held = mailbox_held(x->post);
  std::thread setter([x] {
    envf_lpfilter(x, 800);
    envf_hpfilterF(x, 200);
  });
  setter.join();
  EXPECT_EQ(std::memcmp(&mailbox_held(x->post), &held, sizeof held), 0);
  m.lp_freq = 800;
  m.lp_coef = Model::coef(48000, 800);
  m.hp_freq = 200;
  m.design();
  expect_bits(run(*obj, rest), m.run(rest), "after");
}

// The perform on an audio thread while this thread changes both filters
// again and again, with no lock between them. Each vector is replayed from
// the post it ran on (its stamp) through the model, which designs that post's
// settings itself: every vector is one whole set, never silence, never half
// of one change and half of the next. Clean under ThreadSanitizer.
TEST(KyEnvf, ChangedFromAnotherThreadEveryVectorIsOneWholeSet) {
  constexpr long kVectors = 2000;
  auto obj = make("ky.envf~");
  obj->dsp_start(48000, 64);
  envf_object* x = rec(*obj);
  const auto in = bursts(static_cast<size_t>(kVectors) * 64);
  std::vector<double> out(in.size());
  std::vector<unsigned long> stamps(kVectors);
  std::atomic<long> done{0};
  long v = 0;  // the audio thread's
  tavik::AudioThread::Options opts;
  // Paced, so that the changes meet the vectors also on a loaded machine.
  opts.period = std::chrono::microseconds(200);
  opts.before = [&](tavik::Object& o) {
    if (v < kVectors) std::copy(in.begin() + 64 * v, in.begin() + 64 * (v + 1), o.in(0, 0));
  };
  opts.after = [&](tavik::Object& o) {
    if (v >= kVectors) return;
    std::copy(o.out(0, 0), o.out(0, 0) + 64, out.begin() + 64 * v);
    stamps[static_cast<size_t>(v)] = mailbox_held_stamp(o.as<envf_object>()->post);
    done.store(++v, std::memory_order_release);
  };
  // What each post asked for: creation and DSP start post the defaults.
  struct settings {
    double hp_freq, lp_freq;
  };
  std::vector<settings> posted(mailbox_posts(x->post) + 1, {50.0, 400.0});
  tavik::AudioThread audio(opts);
  audio.add(*obj);
  settings now{50.0, 400.0};
  // Bursts of changes, a few per vector, while the audio thread runs on.
  const thread_tests::CountCap cap;
  long seen = 0;
  for (long k = 0; seen < kVectors && !cap.over(); ++k) {
    now.lp_freq = 300.0 + 250.0 * static_cast<double>(k % 5);
    envf_lpfilter(x, now.lp_freq);
    posted.push_back(now);
    now.hp_freq = 40.0 + 90.0 * static_cast<double>(k % 7);
    envf_hpfilterF(x, now.hp_freq);
    posted.push_back(now);
    ASSERT_EQ(mailbox_posts(x->post), posted.size() - 1);
    if (k % 8 == 7)
      for (const long last = seen; (seen = done.load(std::memory_order_acquire)) == last && !cap.over();)
        std::this_thread::yield();
  }
  audio.remove(*obj);
  ASSERT_EQ(done.load(), kVectors) << cap.took();

  Model m;
  long changed = 0;
  for (long k = 0; k < kVectors; ++k) {
    const unsigned long st = stamps[static_cast<size_t>(k)];
    ASSERT_LT(st, posted.size()) << k;
    ASSERT_GE(st, 2u) << k;  // never before DSP start's post
    if (k > 0 && st != stamps[static_cast<size_t>(k - 1)]) ++changed;
    m.hp_freq = posted[st].hp_freq;
    m.design();
    m.lp_coef = Model::coef(48000, posted[st].lp_freq);
    const std::vector<double> vin(in.begin() + 64 * k, in.begin() + 64 * (k + 1)),
        vout(out.begin() + 64 * k, out.begin() + 64 * (k + 1));
    expect_bits(vout, m.run(vin), ("vector " + std::to_string(k)).c_str());
    if (HasFailure()) return;
  }
  EXPECT_GT(changed, 10);  // the changes did meet the vectors
}

// tavik-host, as a user runs it: a file through the follower, also from a box
// with arguments, which the runner must not refuse.
TEST(KyEnvf, Runner) {
  const std::string in = family::temp_file("envf-in.wav"), out = family::temp_file("envf-out.wav");
  family::write_wav(in, {bursts(48000)});
  for (const char* box : {"ky.envf~", "'ky.envf~ @foo 1'", "'ky.envf~ 3 bar @baz'"}) {
    const std::string said = family::run_host("--in " + in + " --out " + out + " --vs 128 " + box);
    EXPECT_EQ(said.find("error"), std::string::npos) << box << "\n" << said;
    const auto got = family::read_wav(out);
    ASSERT_EQ(got.size(), 1u) << box;
    Model m;
    expect_bits(got[0], m.run(bursts(48000)), box);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
