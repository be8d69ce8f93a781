// The filter bank's audio side: impulse responses against the product of
// the sections' responses, the memory that runs on across coefficient
// changes, "clear", bypass, DSP restarts, channel counts, the mends of the
// signal path, allocation failures, the hand-over of each change to the
// perform (also with a message in flight), and two threads changing
// coefficients every vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter_bank/bank_checks.h"
#include "filter_bank/bank_model.h"
#include "filter_bank/bfilter.h"
#include "threads/count_cap.h"

namespace {

using namespace bank;
using tavik::Host;

using Signal = std::vector<double>;

Signal tone(size_t frames, double sr = 48000, int seed = 0) {
  Signal s(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sr;
    s[i] = 0.5 * std::sin(2 * M_PI * (220.0 + 97.0 * seed) * t + seed) + 0.25 * std::sin(2 * M_PI * 3100.0 * t);
  }
  return s;
}

Signal impulse(size_t frames) {
  Signal s(frames, 0.0);
  s[0] = 1.0;
  return s;
}

Signal run_mono(tavik::Object& o, const Signal& in) { return o.process({{in}}, in.size())[0]; }

void expect_bits(const Signal& got, const Signal& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
}

double peak(const Signal& s) {
  double p = 0;
  for (double v : s) p = std::max(p, std::fabs(v));
  return p;
}

std::string cascade_msg(const std::vector<biquad_coeffs>& s) {
  std::string m = "cascade";
  char buf[64];
  for (const auto& c : s)
    for (double v : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
      std::snprintf(buf, sizeof buf, " %.17g", v);
      m += buf;
    }
  return m;
}

TEST(BfilterSignal, ImpulseResponsesAreTheProductOfTheSections) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> r(-0.9, 0.9);
  std::vector<biquad_coeffs> raw;
  for (int k = 0; k < 6; ++k) {
    // Poles at radius below 0.95: a stable section.
    const double rad = 0.5 + 0.45 * std::fabs(r(rng)), ang = M_PI * std::fabs(r(rng));
    raw.push_back({r(rng), r(rng), r(rng), -2 * rad * std::cos(ang), rad * rad});
  }
  const struct {
    std::string box;
    std::vector<std::string> msgs;
    double sr;
  } cases[] = {
      {"ky.bfilter~ 8", {}, 48000},
      {"mcs.ky.bfilter~ 12", {"g 3 12", "g 7 -9"}, 48000},
      {"ky.bfilter~ 48", {}, 96000},
      {"ky.bfilter~ 7", {"param 2 80 0.7 0 0 6 200 1 6 0 5 1000 8 -12 0 8 2500 4 0 0 7 6000 0.8 -6 0 4 9000 2 0 0 "
                         "1 15000 0.7071 0 0"},
       44100},
      {"mcs.ky.bfilter~ @mode 1", {cascade_msg(raw)}, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    auto obj = make(c.box);
    for (const auto& m : c.msgs) ASSERT_TRUE(obj->send(m)) << m;
    obj->dsp_start(c.sr, 64, {1});
    const Signal got = run_mono(*obj, impulse(4096));
    const Signal want = bank_model::product_response(sections(*obj), 4096);
    const double tol = 1e-12 * peak(want);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << "sample " << i;
  }
}

TEST(BfilterSignal, CascadeIdentityHalvingSilence) {
  const Signal in = tone(1000);
  const struct {
    const char* msg;
    double gain;
  } cases[] = {{"cascade 1 0 0 0 0", 1.0}, {"cascade 0.5 0 0 0 0", 0.5}, {"cascade 0 0 0 0 0", 0.0}};
  for (const char* cls : {"mcs.ky.bfilter~", "ky.bfilter~"})
    for (bool inplace : {false, true})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cls) + " " + c.msg + (inplace ? " in place" : ""));
        auto obj = make(std::string(cls) + " @mode 1");
        obj->send(c.msg);
        obj->set_inplace(inplace);
        obj->dsp_start(48000, 64, {1});
        Signal want(in.size());
        for (size_t i = 0; i < in.size(); ++i) want[i] = c.gain * in[i];
        expect_bits(run_mono(*obj, in), want);
      }
}

// Each change lands between two vectors; the memory of the sections runs on.
TEST(BfilterSignal, MemoryRunsOnAcrossCoefficientChanges) {
  auto obj = make("ky.bfilter~ 8");
  obj->dsp_start(48000, 64, {1});
  bank_model::cascade model(sections(*obj));
  const Signal in = tone(64 * 12);
  const std::string eight_filters = std::string("param 5 700 2 6 0 5 1200 3 -6 0 6 150 1 4 0 5 2000 3 0 0 ") +
                                    "5 4000 3 0 0 5 6000 3 0 0 7 9000 1 -3 0 1 12000 0.7 0 0";
  const char* changes[] = {"f 3 3000", "g 4 9", eight_filters.c_str(), "t 2 1", "q 5 40"};
  for (size_t v = 0; v < 12; ++v) {
    if (v >= 2 && v % 2 == 0 && (v - 2) / 2 < std::size(changes)) {
      obj->send(changes[(v - 2) / 2]);
      model.retune(sections(*obj));
    }
    const Signal chunk(in.begin() + 64 * v, in.begin() + 64 * (v + 1));
    expect_bits(run_mono(*obj, chunk), model.run(chunk));
  }
}

TEST(BfilterSignal, ClearStopsRingingAtOnce) {
  for (bool clear : {false, true}) {
    auto obj = make("ky.bfilter~");
    obj->send("param 5 1000 100 30 0");
    obj->dsp_start(48000, 64, {1});
    run_mono(*obj, impulse(640));
    if (clear) obj->send("clear");
    const Signal after = run_mono(*obj, Signal(640, 0.0));
    if (clear) EXPECT_EQ(peak(after), 0.0);
    else EXPECT_GT(peak(after), 1e-3);
  }
}

TEST(BfilterSignal, BypassCopiesAndChangesWaitForIt) {
  auto obj = make("mcs.ky.bfilter~ 3");
  obj->dsp_start(48000, 64, {2});
  bank_model::cascade model(sections(*obj));
  const Signal a = tone(256, 48000, 1), b = tone(256, 48000, 2);
  const auto first = obj->process({{a, b}}, 256);
  expect_bits(first[0], model.run(a));
  const std::vector<std::vector<double>> frozen = {memory(*obj, 0), memory(*obj, 1)};
  obj->set("bypass", {lg(1)});
  obj->send("t 2 1");
  const auto through = obj->process({{b, a}}, 256);
  expect_bits(through[0], b);
  expect_bits(through[1], a);
  EXPECT_TRUE(waiting(*obj));
  EXPECT_EQ((std::vector<std::vector<double>>{memory(*obj, 0), memory(*obj, 1)}), frozen);
  // Back on: the waiting section, from the frozen memory.
  obj->set("bypass", {lg(0)});
  model.retune(sections(*obj));
  expect_bits(obj->process({{a, b}}, 256)[0], model.run(a));
  EXPECT_FALSE(waiting(*obj));
}

TEST(BfilterSignal, DspRestartZeroesTheMemoryAndRedesignsOnlyOnARateChangeInParamMode) {
  const Signal in = tone(256);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto obj = make("ky.bfilter~ 4");
    obj->set("mode", {lg(mode)});
    obj->dsp_start(48000, 64, {1});
    const auto at48 = sections(*obj);
    run_mono(*obj, in);
    obj->dsp_start(48000, 64, {1});  // same rate: same sections, memory at rest
    for (long i = 0; i < 4; ++i) expect_same(sections(*obj)[i], at48[i]);
    EXPECT_EQ(peak(memory(*obj, 0)), 0.0);
    bank_model::cascade model(at48);
    expect_bits(run_mono(*obj, in), model.run(in));
    obj->dsp_start(96000, 64, {1});
    for (long i = 0; i < 4; ++i) {
      const biquad_params& p = param(*obj, i);
      expect_same(sections(*obj)[i], mode == 0 ? designed(96000, static_cast<std::int16_t>(p.type), p.freq, p.q, p.gain_db)
                                               : at48[i]);
    }
  }
}

TEST(BfilterSignal, EveryChannelHasItsOwnMemory) {
  auto obj = make("mcs.ky.bfilter~ 5");
  obj->dsp_start(48000, 64, {4});
  EXPECT_EQ(obj->out_chans(0), 4);
  EXPECT_EQ(rec(*obj)->hist_chans, 4);
  std::vector<Signal> in;
  for (int c = 0; c < 4; ++c) in.push_back(tone(512, 48000, c));
  const auto out = obj->process({in}, 512);
  for (int c = 0; c < 4; ++c) {
    bank_model::cascade model(sections(*obj));
    expect_bits(out[c], model.run(in[c]));
  }
  // "inputchanged": the same count keeps the memory; a new one is stored,
  // and the DSP start the host follows it with starts every channel from rest.
  bfilter_object* x = rec(*obj);
  const auto all = [&](long chans) {
    std::vector<double> m;
    for (long c = 0; c < chans; ++c) {
      const auto one = memory(*obj, c);
      m.insert(m.end(), one.begin(), one.end());
    }
    return m;
  };
  const std::vector<double> mem = all(4);
  EXPECT_GT(peak(mem), 0.0);
  EXPECT_EQ(bfilter_inputchanged(x, 0, 4), 0);
  EXPECT_EQ(all(4), mem);
  EXPECT_EQ(bfilter_inputchanged(x, 0, 6), 1);
  EXPECT_EQ(bfilter_multichanneloutputs(x, 0), 6);
  obj->dsp_start(48000, 64, {6});
  EXPECT_EQ(x->hist_chans, 6);
  EXPECT_EQ(peak(all(6)), 0.0);
}

// The host hands more channels than the bank has memories: those outputs
// are silent, in the cascade and in the bypass copy.
TEST(BfilterMends, ChannelsBeyondTheMemoriesAreSilent) {
  for (const char* box : {"ky.bfilter~", "mcs.ky.bfilter~"})
    for (int bypass : {0, 1}) {
      SCOPED_TRACE(std::string(box) + (bypass ? " bypass" : ""));
      auto obj = make(box);
      obj->dsp_start(48000, 16, {1});
      obj->set("bypass", {lg(bypass)});
      std::vector<std::vector<double>> in(3, Signal(16, 0.5)), out(3, Signal(16, 7.0));
      double* ins[3] = {in[0].data(), in[1].data(), in[2].data()};
      double* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
      bfilter_perform64(rec(*obj), nullptr, ins, 3, outs, 3, 16, 0, nullptr);
      EXPECT_NE(peak(out[0]), 0.0);
      EXPECT_EQ(peak(out[1]), 0.0);
      EXPECT_EQ(peak(out[2]), 0.0);
    }
}

TEST(BfilterMends, NonFiniteMemoryRestartsFromRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto obj = make("ky.bfilter~ 3");
  obj->dsp_start(48000, 64, {1});
  Signal in = tone(64 * 4);
  in[70] = nan;
  in[150] = std::numeric_limits<double>::infinity();
  const Signal out = run_mono(*obj, in);
  // The vectors that carried the fault are silence; the next ones start from rest.
  for (int v : {1, 2}) EXPECT_EQ(peak(Signal(out.begin() + 64 * v, out.begin() + 64 * (v + 1))), 0.0);
  bank_model::cascade model(sections(*obj));
  expect_bits(Signal(out.begin() + 192, out.end()), model.run(Signal(in.begin() + 192, in.end())));

  // An unstable raw section overflows, restarts, and a stable one then runs clean.
  auto raw = make("mcs.ky.bfilter~ @mode 1");
  raw->send("cascade 1 0 0 -2.5 1.5");
  raw->dsp_start(48000, 64, {1});
  const Signal grown = run_mono(*raw, tone(48000));
  for (double v : grown) ASSERT_TRUE(std::isfinite(v));
  raw->send("cascade 1 0 0 0 0");
  const Signal calm = tone(640);
  run_mono(*raw, Signal(64, 0.0));  // the old section's last vector
  expect_bits(run_mono(*raw, calm), calm);
}

// At 32 kHz the 7- and 8-filter presets hold an 18 kHz low-pass, above half
// the rate: the designer makes it a stable section, and a second of a tone
// stays bounded.
TEST(BfilterMends, PresetsAboveHalfTheRateStayStable) {
  for (const char* box : {"ky.bfilter~ 7", "mcs.ky.bfilter~ 8"}) {
    SCOPED_TRACE(box);
    auto obj = make(box);
    obj->dsp_start(32000, 64, {1});
    const Signal out = run_mono(*obj, tone(32000, 32000));
    for (double v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(peak(out), 4.0);
    EXPECT_GT(peak(out), 0.1);
  }
}

// Each allocation of a reallocation failing in turn: one console line, the
// bank silent where it lacks sections or memory, and the next reallocation
// brings it back. The memory is the DSP start's to make.
TEST(BfilterMends, AllocationFailuresSayOneLineAndTheNextReallocationRetries) {
  const char* texts[] = {"x->FilterParam: out of memory", "x->av: out of memory", "x->FilterCoeff: out of memory",
                         "x->FilterCoeff: out of memory"};
  const Signal in = tone(256);
  for (const char* cls : {"ky.bfilter~", "mcs.ky.bfilter~"})
    for (long k = 1; k <= 4; ++k) {
      SCOPED_TRACE(std::string(cls) + " allocation " + std::to_string(k));
      auto obj = make(std::string(cls) + " 3");
      obj->send("g 1 12");
      // The first three belong to a reallocation of the arrays, the fourth
      // (the memory) to the first DSP start.
      const bool memory = k == 4;
      if (!memory) obj->dsp_start(48000, 64, {1});
      Host::get().clear_log();
      Host::get().fail_sysmem_at(memory ? 1 : k);
      if (memory) obj->dsp_start(48000, 64, {1});
      else obj->set("filters", {lg(3)});
      Host::get().fail_sysmem_at(0);
      const auto lines = Host::get().console();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, texts[k - 1]);
      const Signal out = run_mono(*obj, in);
      if (k == 2) EXPECT_GT(peak(out), 0.1);  // without a dump list the bank still sounds
      else EXPECT_EQ(peak(out), 0.0);
      obj->send("dump");
      obj->send("f 1 300");
      obj->send("param 5 500 3 0 0 5 1000 3 0 0 5 2000 3 0 0");
      obj->send("clear");
      obj->set("filters", {lg(3)});
      if (memory) obj->dsp_start(48000, 64, {1});
      bank_model::cascade model(sections(*obj));
      expect_bits(run_mono(*obj, in), model.run(in));
    }
  // A new channel count and the switch to "cascade" likewise; DSP start asks
  // for the memory again.
  auto obj = make("mcs.ky.bfilter~ 2");
  Host::get().clear_log();
  Host::get().fail_sysmem_at(1);
  obj->dsp_start(48000, 64, {3});
  EXPECT_EQ(peak(obj->process({{in, in, in}}, 256)[1]), 0.0);
  Host::get().fail_sysmem_at(1);
  obj->set("mode", {lg(1)});
  Host::get().fail_sysmem_at(0);
  const auto lines = Host::get().console();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "x->FilterCoeff: out of memory");
  EXPECT_EQ(lines[1].text, "x->av: out of memory");
  obj->send("dump");
  EXPECT_TRUE(obj->messages().empty());
  obj->dsp_start(48000, 64, {3});
  EXPECT_EQ(rec(*obj)->hist_chans, 3);
  const auto out = obj->process({{in, in, in}}, 256);
  bank_model::cascade model(sections(*obj));
  expect_bits(out[2], model.run(in));
}

// What a message between two vectors does to the cascade the model runs.
enum class model_step { retune, restart, keep };

void follow(bank_model::cascade& m, model_step step, const tavik::Object& o) {
  if (step == model_step::retune) m.retune(sections(o));
  if (step == model_step::restart) m = bank_model::cascade(sections(o));
}

// "clear", new counts, reloads and mode switches between vectors: the
// memory restarts exactly where it did when the messages changed it in
// place, or runs on, on every channel. A restart followed by another message
// before the next vector still happens; a "clear" under bypass lands before
// the first vector that filters again.
TEST(BfilterHandover, MemoryRestartsBetweenVectorsAsTheMessagesSay) {
  std::string seven = "param";
  for (int k = 1; k <= 7; ++k) seven += " 5 " + std::to_string(300 * k) + " 4 " + std::to_string(k % 3 * 4 - 4) + " 0";
  const struct {
    std::vector<std::string> msgs;  // between two vectors
    model_step step;
  } steps[] = {
      {{"f 2 800"}, model_step::retune},
      {{"clear"}, model_step::restart},
      {{"clear", "g 1 5", "q 2 7"}, model_step::restart},
      {{"filters 6"}, model_step::restart},
      {{seven}, model_step::restart},  // a resize
      {{"g 3 -7"}, model_step::retune},
      {{seven}, model_step::retune},  // the same count
      {{"filters 7"}, model_step::restart},
      {{"filters 5", "f 1 90", "reset"}, model_step::restart},
      {{"reset"}, model_step::retune},
      {{"mode 1"}, model_step::keep},  // "param" to "cascade": the same sound
      {{"cascade 0.5 0.2 0 -0.3 0.1 1 -0.4 0.1 0.2 0.05 0.8 0 0 0.5 0"}, model_step::restart},
      {{"cascade 0.25 0.2 0 -0.3 0.1 1 -0.4 0.1 0.2 0.05 0.8 0 0 0.5 0"}, model_step::retune},
      {{"mode 0"}, model_step::restart},  // back to "param": presets of 3
      {{"bypass 1"}, model_step::keep},
      {{"clear"}, model_step::keep},  // waits, with the memory, for the bypass to end
      {{"f 1 2000"}, model_step::keep},
      {{"bypass 0"}, model_step::restart},
  };
  for (const char* cls : {"ky.bfilter~", "mcs.ky.bfilter~"}) {
    SCOPED_TRACE(cls);
    const long chans = std::string(cls) == "ky.bfilter~" ? 1 : 2;
    auto obj = make(std::string(cls) + " 4");
    obj->dsp_start(48000, 64, {chans});
    std::vector<bank_model::cascade> model(chans, bank_model::cascade(sections(*obj)));
    long v = 0;
    const auto vector_matches = [&] {
      std::vector<Signal> in;
      for (long c = 0; c < chans; ++c) {
        const Signal t = tone(64 * (v + 1), 48000, static_cast<int>(c));
        in.emplace_back(t.end() - 64, t.end());
      }
      ++v;
      const auto out = obj->process({in}, 64);
      const bool bypassed = rec(*obj)->bypass != 0;
      for (long c = 0; c < chans; ++c) expect_bits(out[c], bypassed ? in[c] : model[c].run(in[c]));
    };
    vector_matches();
    vector_matches();
    for (const auto& st : steps) {
      SCOPED_TRACE(st.msgs.front().substr(0, 40));
      for (const auto& m : st.msgs) ASSERT_TRUE(obj->send(m)) << m;
      for (auto& m : model) follow(m, st.step, *obj);
      vector_matches();
      vector_matches();
    }
  }
}

// The message side is in the middle of a message (the mailbox open, not yet
// posted) as a vector starts: the vector runs on the set held before, bits
// and all, bypassed or not; the change arrives whole at the next vector.
TEST(BfilterHandover, AMessageInFlightLeavesTheVectorOnTheSetBefore) {
  const struct {
    const char* msg;
    model_step step;
  } cases[] = {{"g 2 9", model_step::retune}, {"clear", model_step::restart}, {"filters 5", model_step::restart}};
  for (const char* cls : {"ky.bfilter~", "mcs.ky.bfilter~"})
    for (bool bypassed : {false, true})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(cls) + " " + c.msg + (bypassed ? " bypassed" : ""));
        auto obj = make(std::string(cls) + " 3");
        obj->dsp_start(48000, 64, {1});
        bfilter_object* x = rec(*obj);
        bank_model::cascade model(sections(*obj));
        const Signal in = tone(64 * 4);
        const auto chunk = [&](int v) { return Signal(in.begin() + 64 * v, in.begin() + 64 * (v + 1)); };
        expect_bits(run_mono(*obj, chunk(0)), model.run(chunk(0)));
        obj->set("bypass", {lg(bypassed)});
        obj->send(c.msg);
        // The next message, opened on the message side and not yet posted.
        bool unread = false;
        mailbox_open(x->post, &unread);
        EXPECT_TRUE(unread);  // it adds to the post of c.msg
        expect_bits(run_mono(*obj, chunk(1)), bypassed ? chunk(1) : model.run(chunk(1)));
        EXPECT_TRUE(waiting(*obj));
        mailbox_post(x->post);
        obj->set("bypass", {lg(0)});
        follow(model, c.step, *obj);
        for (int v : {2, 3}) expect_bits(run_mono(*obj, chunk(v)), model.run(chunk(v)));
      }
}

// The audio thread runs the bank while this thread sends "f", "g", "param",
// "filters" every 0.3 ms or so, then in "cascade" mode "cascade" and
// "filters", each until both threads have done a thousand of theirs: no
// vector of a sounding input comes out silent, and every output is finite.
TEST(BfilterThreads, MessagesEveryFewVectorsNeverSilenceAVector) {
  constexpr long kEach = 1000;  // messages, and vectors beside them, in each mode
  for (const char* cls : {"ky.bfilter~", "mcs.ky.bfilter~"}) {
    SCOPED_TRACE(cls);
    std::atomic<long> vectors{0}, silent{0}, nonfinite{0};
    long frame = 0;  // the audio thread's own
    tavik::AudioThread::Options opts;
    opts.before = [&frame](tavik::Object& o) {
      for (long c = 0; c < o.in_chans(0); ++c)
        for (long i = 0; i < o.vector_size(); ++i)
          o.in(0, static_cast<int>(c))[i] = 0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * (frame + i) / 48000.0);
      frame += o.vector_size();
    };
    opts.after = [&](tavik::Object& o) {
      for (long c = 0; c < o.out_chans(0); ++c) {
        const double* y = o.out(0, static_cast<int>(c));
        bool zero = true;
        for (long i = 0; i < o.vector_size(); ++i) {
          zero = zero && y[i] == 0.0;
          nonfinite += !std::isfinite(y[i]);
        }
        silent += zero;
      }
      ++vectors;
    };
    tavik::AudioThread audio(opts);
    auto obj = make(std::string(cls) + " 8");
    obj->dsp_start(48000, 64, {2});
    audio.add(*obj);
    std::mt19937 rng(7);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const thread_tests::CountCap cap;
    for (const bool cascade : {false, true}) {
      if (cascade) obj->send("mode 1");
      long sent = 0;
      const long vectors0 = vectors.load();
      for (; (sent < kEach || vectors.load() - vectors0 < kEach) && !cap.over(); ++sent) {
        const long n = rec(*obj)->filters;
        std::string m;
        switch (pick(cascade ? 4 : 8)) {
          case 0: m = "filters " + std::to_string(1 + pick(12)); break;
          case 1:
          case 2:
          case 3:
            if (cascade) {
              m = "cascade";
              for (int k = 0, groups = 1 + pick(10); k < groups; ++k)
                m += " " + std::to_string(0.25 + 0.25 * pick(4)) + " 0.1 0 -0.5 0.1";
            } else {
              m = "f " + std::to_string(1 + pick(static_cast<int>(n))) + " " + std::to_string(50 + pick(15000));
            }
            break;
          case 4:
          case 5:
          case 6: m = "g " + std::to_string(1 + pick(static_cast<int>(n))) + " " + std::to_string(pick(60) - 40); break;
          default:
            m = "param";
            for (int k = 0, groups = 1 + pick(10); k < groups; ++k)
              m += " 5 " + std::to_string(100 + pick(9000)) + " 2 " + std::to_string(pick(24) - 12) + " 0";
        }
        ASSERT_TRUE(obj->send(m)) << m;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      EXPECT_TRUE(sent >= kEach && vectors.load() - vectors0 >= kEach)
          << (cascade ? "cascade: " : "sections: ") << thread_tests::reached(sent, kEach, "messages") << ", "
          << thread_tests::reached(vectors.load() - vectors0, kEach, "vectors") << " " << cap.took();
    }
    audio.remove(*obj);
    EXPECT_EQ(silent.load(), 0);
    EXPECT_EQ(nonfinite.load(), 0);
  }
}

// The audio thread runs the bank while this thread replaces its three
// sections every vector. A vector runs entirely with the old sections or
// entirely with the new, never silent: with constant input and gain-only
// sections, every output vector is one of two constants.
TEST(BfilterThreads, CoefficientsChangeEveryVectorAndNoVectorSeesHalfASection) {
  std::atomic<long> vectors{0}, torn{0}, silent{0};
  tavik::AudioThread audio(tavik::AudioThread::Options{
      {},
      [](tavik::Object& o) { std::fill(o.in(0, 0), o.in(0, 0) + o.vector_size(), 1.0); },
      [&](tavik::Object& o) {
        const double* y = o.out(0, 0);
        const double v = y[0];
        bool ok = v == 0.125 || v == 0.015625;
        for (long i = 1; i < o.vector_size(); ++i) ok = ok && y[i] == v;
        torn += !ok;
        silent += v == 0.0;
        ++vectors;
      }});
  for (const char* cls : {"ky.bfilter~", "mcs.ky.bfilter~"}) {
    auto obj = make(std::string(cls) + " @mode 1");
    obj->send("cascade 0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0");
    obj->dsp_start(48000, 64, {1});
    audio.add(*obj);
    const thread_tests::CountCap cap;
    const long start = audio.rounds();
    for (int k = 0; audio.rounds() < start + 3000 && !cap.over(); ++k) {
      obj->send(k % 2 ? "cascade 0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0" : "cascade 0.25 0 0 0 0 0.25 0 0 0 0 0.25 0 0 0 0");
      if (k % 97 == 0) obj->send("clear");
    }
    const long ran = audio.rounds() - start;
    audio.remove(*obj);
    EXPECT_GE(ran, 3000) << cls << ": " << cap.took();
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(silent.load(), 0);
}

}  // namespace
