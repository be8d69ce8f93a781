// What every member of the dynamics family must do: its signal path bit for
// bit against the family's model, and the mends of the shared chain, checked
// through the stand-in with each class's own box text.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compressors/comp_object.h"
#include "dynamics/family/model.h"
#include "host/harness.h"

namespace family {

inline double tone(int chan, size_t i, double amp) {
  const double t = static_cast<double>(i) / 48000.0;
  const double swell = 0.2 + 0.8 * (0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t));
  return amp * swell * std::sin(2 * M_PI * (300.0 + 70.0 * chan) * t + chan);
}

inline Chans signal(int chans, size_t frames, double amp, int seed = 0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (int c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) s[c][i] = tone(c + seed, i, amp);
  return s;
}

inline std::unique_ptr<tavik::Object> make(const std::string& box, const tavik::PatcherOptions& opts = {}) {
  std::string err;
  auto obj = tavik::Object::create(box, &err, opts);
  EXPECT_TRUE(obj) << err;
  tavik::Host::get().pump();
  return obj;
}

inline t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}

// What tavik-host prints for these arguments; the run must succeed. The
// output comes through a pipe: test processes run side by side, and a shared
// file would hand one the other's text.
inline std::string run_host(const std::string& args) {
  const std::string cmd = std::string(TAVIK_HOST_BIN) + " " + args + " 2>&1";
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_TRUE(p) << cmd;
  if (!p) return text;
  for (int ch; (ch = std::fgetc(p)) != EOF;) text += static_cast<char>(ch);
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << text;
  return text;
}

// A path in the temp directory of this test process's own: test processes
// run side by side.
inline std::string temp_file(const std::string& name) {
  return ::testing::TempDir() + "/tavik-" + std::to_string(getpid()) + "-" + name;
}

// Channels as a 64-bit float WAV file, for tavik-host to read.
inline void write_wav(const std::string& path, const Chans& chans, int sr = 48000) {
  SF_INFO info{};
  info.samplerate = sr;
  info.channels = static_cast<int>(chans.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f) << path << ": " << sf_strerror(nullptr);
  const size_t frames = chans[0].size();
  std::vector<double> inter(frames * chans.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < chans.size(); ++c) inter[i * chans.size() + c] = chans[c][i];
  EXPECT_EQ(sf_writef_double(f, inter.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// The channels of a WAV file that tavik-host wrote; none when it cannot be read.
inline Chans read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_TRUE(f) << path << ": " << sf_strerror(nullptr);
  if (!f) return {};
  std::vector<double> inter(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_double(f, inter.data(), info.frames);
  sf_close(f);
  Chans chans(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(got)));
  for (size_t i = 0; i < static_cast<size_t>(got); ++i)
    for (size_t c = 0; c < chans.size(); ++c) chans[c][i] = inter[i * chans.size() + c];
  return chans;
}

inline double peak(const Chans& c, size_t from = 0) {
  double p = 0;
  for (auto& ch : c)
    for (size_t i = from; i < ch.size(); ++i) p = std::max(p, std::fabs(ch[i]));
  return p;
}

struct Case {
  const char* what;
  Settings st;
  int nsig, nkey;  // channels per inlet (the one-signal classes: 1 and 0 or 1)
  double sr;
  long vs;
};

// The cases every member runs, as the class can take them: one channel per
// inlet for the one-signal classes; a setting of an attribute the class lacks
// is left out of its box, and a case that turns on a routing switch the class
// lacks ("hoa", "key") is left out altogether.
inline std::vector<Case> family_cases(const ModelClass& cls) {
  const Case all[] = {
      {"defaults: fade-ins, ratio 1", {}, 2, 0, 48000, 64},
      {"every attribute set to its default",
       {{"thresh", 0}, {"ratio", 1}, {"release", 230}, {"postgain", 0}, {"mix", 100}, {"auto", 0}, {"mode", 0},
        {"bypass", 0}, {"hoa", 0}, {"key", 0}, {"lookahead", 0}},
       2, 0, 48000, 64},
      {"-20 dB ratio 4", {{"thresh", -20}, {"ratio", 4}}, 3, 0, 48000, 64},
      {"smooth", {{"thresh", -30}, {"ratio", 6}, {"release", 40}, {"mode", 1}, {"attack", 5}}, 2, 0, 44100, 64},
      {"hard, auto, mix",
       {{"thresh", -24}, {"ratio", 3}, {"postgain", -3}, {"mix", 60}, {"auto", 1}, {"mode", 2}, {"attack", 12}},
       2, 0, 48000, 128},
      {"smooth hard, lookahead",
       {{"thresh", -18}, {"ratio", 10}, {"release", 80}, {"mode", 3}, {"lookahead", 1}, {"attack", 2}}, 4, 0, 96000,
       64},
      // 10^(0.05·6) and 10^(6/20) differ in the last bit: the post-gain law's form shows.
      {"post gain +6 dB, mix 30", {{"thresh", -12}, {"ratio", 2}, {"postgain", 6}, {"mix", 30}}, 2, 0, 48000, 64},
      {"key", {{"thresh", -30}, {"ratio", 8}, {"key", 1}}, 4, 2, 48000, 64},
      {"hoa", {{"thresh", -30}, {"ratio", 8}, {"hoa", 1}}, 3, 0, 48000, 64},
      {"hoa with key", {{"thresh", -30}, {"ratio", 8}, {"hoa", 1}, {"key", 1}}, 2, 3, 48000, 32},
      {"bypass with lookahead", {{"thresh", -30}, {"ratio", 8}, {"bypass", 1}, {"lookahead", 1}}, 2, 0, 48000, 64},
      // A block of exactly the compressors' read distance: the delay of 17 holds.
      {"blksize 17", {{"thresh", -20}, {"ratio", 4}, {"lookahead", 1}}, 1, 0, 48000, 17},
  };
  std::vector<Case> cases;
  for (const Case& c : all) {
    Case kept = c;
    kept.st.clear();
    bool routes_elsewhere = false;
    for (const Setting& s : c.st) {
      if (cls.takes(s.name)) kept.st.push_back(s);
      else if ((s.name == "hoa" || s.name == "key") && s.value != 0) routes_elsewhere = true;
    }
    if (routes_elsewhere) continue;
    if (cls.one_signal) kept.nsig = 1, kept.nkey = std::min(kept.nkey, 1);
    cases.push_back(kept);
  }
  return cases;
}

// Each case through the class and through the model, 300 vectors of a swelling
// tone (a second tone on the key inlet), compared sample by sample.
inline void expect_model(const ModelClass& cls, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string text = box(cls, c.st);
    SCOPED_TRACE(std::string(c.what) + ": " + text);
    auto obj = make(text);
    ASSERT_TRUE(obj);
    obj->dsp_start(c.sr, c.vs, {c.nsig, c.nkey});
    const size_t frames = static_cast<size_t>(c.vs) * 300;
    const Chans sig = signal(c.nsig, frames, 0.9);
    const Chans key = c.nkey ? signal(c.nkey, frames, 0.7, 5) : Chans(1, std::vector<double>(frames, 0.0));
    const Chans got = obj->process({sig, key}, frames);
    const Chans want = model(cls, c.st, c.sr, c.vs, sig, key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
  }
}

struct Sizes {
  long blksize, n;  // host block size, and the vector length of the perform calls
};

// The class's attributes in registration order, the one at place k with the
// order "-k"; all but the last, the meter, saved with the patcher. After a
// creation at 48 kHz "attack" is clipped to 2000/48000..attack_max ms and
// "release" to 2000/48000..2000 ms; "mix", where there is one, has its label.
inline void expect_attributes(const tavik::Object& obj, std::initializer_list<const char*> names,
                              double attack_max = 900.0, const char* mix_label = "wet/dry") {
  const auto& attrs = obj.instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), names.size());
  size_t k = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const standin::Attr& a = *attrs[k];
    EXPECT_STREQ(a.name->s_name, name);
    const auto* order = a.find("order");
    ASSERT_TRUE(order);
    EXPECT_EQ(atom_getlong(&order->value[0]), -static_cast<long>(k));
    EXPECT_EQ(a.find("save") != nullptr, k + 1 < names.size());
    const std::string n = name;
    if (n == "attack" || n == "release") {
      EXPECT_EQ(a.min, 2000.0 / 48000.0);
      EXPECT_EQ(a.max, n == "attack" ? attack_max : 2000.0);
    }
    if (n == "mix") {
      EXPECT_STREQ(atom_getsym(&a.find("label")->value[0])->s_name, mix_label);
    }
    ++k;
  }
}

// "listdump" sends the N parameters as these rows (3N atoms), "maxdump" 4N atoms.
inline void expect_dumps(tavik::Object& obj, size_t nparams, const std::string& listdump) {
  obj.send("listdump");
  EXPECT_EQ(obj.messages().back().atoms.size(), 3 * nparams);
  EXPECT_EQ(obj.messages().back().text(), listdump);
  obj.send("maxdump");
  EXPECT_EQ(obj.messages().back().atoms.size(), 4 * nparams);
}

// The help texts of inlets 0 and 1 and outlets 0 and 1 (kAssistUnchanged
// where there is none), and the banner that "version" posts on one line.
inline void expect_texts(tavik::Object& obj, const std::vector<std::string>& assist, const std::string& banner) {
  ASSERT_EQ(assist.size(), 4u);
  for (long k = 0; k < 4; ++k) EXPECT_EQ(obj.assist(k < 2 ? 1 : 2, k % 2), assist[static_cast<size_t>(k)]) << k;
  tavik::Host::get().clear_log();
  obj.send("version");
  const auto lines = tavik::Host::get().console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind(banner + " ", 0), 0u) << lines[0].text;
}

// With "lookahead" on, the output is the input `distance` samples late for any
// block size and vector length: bypassed (exactly the input) and processed
// (an impulse train comes out where it went in, `distance` later).
inline void expect_lookahead_delay(const std::string& cls, long distance, std::initializer_list<Sizes> sizes) {
  for (Sizes c : sizes)
    for (bool bypass : {true, false}) {
      SCOPED_TRACE(cls + " " + std::to_string(c.blksize) + "/" + std::to_string(c.n) + (bypass ? " bypassed" : ""));
      auto obj = make(cls + " @lookahead 1" + (bypass ? " @bypass 1" : ""));
      obj->dsp_start(48000, c.blksize, {1});
      obj->run(c.n);  // silence; also sizes the harness buffers for n
      auto input = [&](long t) { return bypass ? static_cast<double>(t) : (t % 7 == 0 ? 0.1 : 0.0); };
      for (long t = c.n; t < 8 * c.n; t += c.n) {
        double* in = obj->in(0, 0);
        for (long i = 0; i < c.n; ++i) in[i] = input(t + i);
        obj->run(c.n);
        const double* out = obj->out(0, 0);
        for (long i = 0; i < c.n; ++i) {
          const long src = t + i - distance;
          const double want = src >= c.n ? input(src) : 0.0;
          if (bypass) ASSERT_EQ(out[i], want) << t + i;
          else ASSERT_EQ(out[i] != 0.0, want != 0.0) << t + i;
        }
      }
    }
}

// "lookahead" switched while running, the object bypassed so that each
// output sample is one input sample: from a switch on, the output is the input
// `distance` samples late, the samples of the vectors before the switch (which
// ran with no delay) included; from a switch off, the input as it comes. For
// vectors shorter than the distance, too, and at nsig channels.
inline void expect_lookahead_switch(const std::string& cls, long distance, long nsig,
                                    std::initializer_list<Sizes> sizes) {
  const auto on = [](long v) { return (v >= 3 && v < 7) || v >= 9; };
  const auto input = [](long c, long t) { return static_cast<double>(t + 1) + 0.125 * static_cast<double>(c); };
  for (Sizes c : sizes) {
    SCOPED_TRACE(cls + " " + std::to_string(c.blksize) + "/" + std::to_string(c.n) + ", " + std::to_string(nsig) +
                 " channels");
    auto obj = make(cls + " @bypass 1");
    obj->dsp_start(48000, c.blksize, {nsig});
    obj->run(c.n);  // silence; also sizes the harness buffers for n
    for (long v = 0; v < 13; ++v) {
      obj->set("lookahead", {fl(on(v) ? 1 : 0)});
      const long t0 = v * c.n;
      for (long ch = 0; ch < nsig; ++ch)
        for (long i = 0; i < c.n; ++i) obj->in(0, static_cast<int>(ch))[i] = input(ch, t0 + i);
      obj->run(c.n);
      for (long ch = 0; ch < nsig; ++ch)
        for (long i = 0; i < c.n; ++i) {
          const long src = on(v) ? t0 + i - distance : t0 + i;
          ASSERT_EQ(obj->out(0, static_cast<int>(ch))[i], src >= 0 ? input(ch, src) : 0.0)
              << "vector " << v << " channel " << ch << " sample " << i;
        }
    }
  }
}

// A host of the test's own: "dsp64" with a DSP object that reports these
// channel counts per signal inlet, then perform calls on as many input and
// output arrays as the test likes, which a real host may pass after an
// "inputchanged" that no DSP start followed.
struct DirectDsp {
  standin::DspObject dsp;
  tavik::Object* obj;

  DirectDsp(tavik::Object& o, std::vector<long> inlet_chans) : obj(&o) {
    dsp.owner = o.instance();
    dsp.inlet_chans = std::move(inlet_chans);
    std::vector<short> counts(dsp.inlet_chans.size() + 1, 0);
    for (size_t i = 0; i < dsp.inlet_chans.size(); ++i) counts[i] = 1;
    using dsp64_fn = void (*)(t_object*, t_object*, short*, double, long, long);
    reinterpret_cast<dsp64_fn>(o.instance()->cls->find_method("dsp64")->fn)(o.rec(), &dsp.header, counts.data(),
                                                                            48000, 64, 0);
  }

  // `vectors` vectors of 64 samples, every input at `value`; the outputs of
  // the last one, each filled with kUntouched before the first.
  Chans run(long nins, long nouts, int vectors, double value = 0.5) {
    Chans in(static_cast<size_t>(nins), std::vector<double>(64, value));
    Chans out(static_cast<size_t>(nouts), std::vector<double>(64, tavik::kUntouched));
    std::vector<double*> ins, outs;
    for (auto& ch : in) ins.push_back(ch.data());
    for (auto& ch : out) outs.push_back(ch.data());
    for (int v = 0; v < vectors; ++v)
      dsp.routine(obj->rec(), &dsp.header, ins.data(), nins, outs.data(), nouts, 64, 0, nullptr);
    return out;
  }
};

// The first `processed` outputs carry a positive signal (a steady positive
// input went in), every further output silence.
inline void expect_processed_then_silent(const Chans& out, long processed) {
  for (size_t ch = 0; ch < out.size(); ++ch)
    for (double s : out[ch]) {
      if (static_cast<long>(ch) < processed) ASSERT_TRUE(std::isfinite(s) && s > 0.0) << ch;
      else ASSERT_EQ(s, 0.0) << ch;
    }
}

// A longer ramp length set while a ramp runs never takes the gain past the
// ramp's start: the gain stays within 0..1, and where neither a dry path nor
// the gain compensation adds to it, a loud steady input never comes out
// louder than it went in.
inline void expect_no_boost_on_longer_ramp(const std::string& box, const std::string& longer) {
  SCOPED_TRACE(box + " then " + longer);
  auto obj = make(box);
  obj->dsp_start(48000, 64, {1});
  const comp_object* x = obj->as<comp_object>();
  const bool plain = x->os.dry == 0.0 && !x->cs.auto_on;
  const size_t frames = 64 * 40;
  Chans quiet(1, std::vector<double>(frames, 0.001));
  obj->process({quiet}, frames);  // settle the fade-ins at unity gain
  Chans loud(1, std::vector<double>(64, 0.5));
  for (int v = 0; v < 400; ++v) {
    if (v == 10) obj->send(longer);
    const Chans out = obj->process({loud}, 64);
    ASSERT_GE(x->gs.gain, 0.0) << v;
    ASSERT_LE(x->gs.gain, 1.0) << v;
    if (plain) {
      for (double s : out[0]) ASSERT_LE(std::fabs(s), 0.5) << v;
    }
  }
}

// One non-finite input sample leaves nothing stuck: afterwards a full-scale
// square wave comes out finite, its wet part held at −0.5 dBFS. X is the
// record of the classes in `boxes`, whose output smoothing gives the bound.
template <class X = comp_object>
void expect_recovery_from_nonfinite(std::initializer_list<std::string> boxes) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (const std::string& box : boxes) {
      SCOPED_TRACE(box + " " + std::to_string(bad));
      auto obj = make(box);
      obj->dsp_start(48000, 64, {2});
      const size_t frames = 64 * 50;
      Chans sig = signal(2, frames, 0.3);
      sig[0][1000] = bad;
      obj->process({sig}, frames);
      Chans square(2, std::vector<double>(64 * 200));
      for (size_t i = 0; i < square[0].size(); ++i) square[0][i] = square[1][i] = (i / 50) % 2 ? 2.0 : -2.0;
      const Chans out = obj->process({square}, square[0].size());
      for (auto& ch : out)
        for (double s : ch) ASSERT_TRUE(std::isfinite(s));
      const output_smoothing& os = obj->as<X>()->os;
      EXPECT_LE(peak(out, 64 * 100), 0.9440608762859234 * os.wet + 2.0 * os.dry);
      EXPECT_GT(peak(out, 64 * 100), 0.05);
    }
  }
}

// A tone whose level sweeps around mid_db by ±swing_db, rate times a second;
// channel (or seed) c sweeps rate_step·c faster, phase·c later, and sounds
// step·c Hz higher: the channels cross a stage's floor, knee and hold at
// other times.
struct LevelSweep {
  double mid_db, swing_db, rate, rate_step, phase, hz, step;
};

inline std::vector<double> level_sweep(const LevelSweep& w, int c, size_t frames, double sr = 48000.0) {
  std::vector<double> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sr;
    const double db = w.mid_db + w.swing_db * std::sin(2 * M_PI * (w.rate + w.rate_step * c) * t + w.phase * c);
    s[i] = std::pow(10.0, db / 20.0) * std::sin(2 * M_PI * (w.hz + w.step * c) * t + c);
  }
  return s;
}

inline Chans level_sweeps(const LevelSweep& w, int chans, size_t frames, double sr = 48000.0) {
  Chans s;
  for (int c = 0; c < chans; ++c) s.push_back(level_sweep(w, c, frames, sr));
  return s;
}

}  // namespace family
