// mcs.ky.comp~ as a patcher uses it: creation, DSP, the signal path bit for bit
// against a literal sample-by-sample model, and the faults it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/comp_section.h"
#include "host/harness.h"

namespace {

using Chans = std::vector<std::vector<double>>;

double tone(int chan, size_t i, double amp) {
  const double t = static_cast<double>(i) / 48000.0;
  const double swell = 0.2 + 0.8 * (0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t));
  return amp * swell * std::sin(2 * M_PI * (300.0 + 70.0 * chan) * t + chan);
}

Chans signal(int chans, size_t frames, double amp, int seed = 0) {
  Chans s(static_cast<size_t>(chans), std::vector<double>(frames));
  for (int c = 0; c < chans; ++c)
    for (size_t i = 0; i < frames; ++i) s[c][i] = tone(c + seed, i, amp);
  return s;
}

// The settings of one run, as attribute values.
struct Settings {
  double thresh = 0, ratio = 1, attack = -1, release = 230, postgain = 0, mix = 100;
  long autocomp = 0, mode = 0, bypass = 0, hoa = 0, key = 0, lookahead = 0;
  std::string box() const {
    std::string b = "mcs.ky.comp~ ref @thresh " + std::to_string(thresh) + " @ratio " + std::to_string(ratio) +
                    " @release " + std::to_string(release) + " @postgain " + std::to_string(postgain) +
                    " @mix " + std::to_string(mix) + " @auto " + std::to_string(autocomp) + " @mode " +
                    std::to_string(mode) + " @bypass " + std::to_string(bypass) + " @hoa " +
                    std::to_string(hoa) + " @key " + std::to_string(key) + " @lookahead " +
                    std::to_string(lookahead);
    if (attack >= 0) b += " @attack " + std::to_string(attack);
    return b;
  }
};

// The signal path written out sample by sample, straight from the algorithm,
// with the laws of the section. Vectors are `blksize` long.
Chans model(const Settings& st, double sr, long blksize, const Chans& sig, const Chans& keysig) {
  comp_section cs{};
  output_smoothing os{};
  os.wet = 1.0;
  os.mix = 100;
  os.postgain_lin = 1.0;
  comp_section_new(&cs, 48000.0);
  // The attribute arguments, in the order of the box text (as parsed back from it).
  comp_seuil(&cs, std::stod(std::to_string(st.thresh)));
  comp_ratio(&cs, std::stod(std::to_string(st.ratio)));
  comp_release(&cs, 48000.0, std::stod(std::to_string(st.release)));
  comp_postgain(&os, std::stod(std::to_string(st.postgain)));
  comp_mix(&os, std::stod(std::to_string(st.mix)));
  comp_autoswitch(&cs, &st.autocomp);
  comp_mode(&cs, 48000.0, st.mode);
  if (st.attack >= 0) comp_attack(&cs, 48000.0, std::max(std::stod(std::to_string(st.attack)), cs.attack_min));
  // DSP start.
  comp_section_dsp(&cs, sr);
  const double n10 = sr * 10.0 * 0.001;
  os.smooth_coef = (n10 - 2.0) / n10;

  const size_t nsig = sig.size(), frames = sig[0].size();
  const Chans& detsrc = st.key ? keysig : sig;
  std::vector<double> env(detsrc.size(), 0.0), senv(nsig, 0.0), sg(nsig, 0.0);
  Chans line(nsig, std::vector<double>(static_cast<size_t>(blksize), 0.0));
  double level = 0, last_target = 0, gain = 0, step1 = 0, step2 = 0;
  int count1 = 0, count2 = 0;
  Chans out(nsig, std::vector<double>(frames));

  auto ramp = [&](int& count, double& step, double N, double f, double d, double gt) {
    if (last_target != gt) {
      step = f * d;
      count = 0;
    }
    last_target = gt;
    const double k = N - 1 - count;
    gain = k > 0 ? k * step + gt : gt;
    if (N > static_cast<double>(count)) count = count + 1;
  };
  auto onepole = [&](double a, double d, double gt) {
    gain = gt + a * d;
    last_target = gain;
  };

  for (size_t v = 0; v < frames; v += static_cast<size_t>(blksize)) {
    long read_idx = st.lookahead ? blksize - 17 : 0;
    for (long i = 0; i < blksize; ++i) {
      const size_t at = v + static_cast<size_t>(i);
      os.postgain_s = (os.postgain_s - os.postgain_lin) * os.smooth_coef + os.postgain_lin;
      os.dry_s = (os.dry_s - os.dry) * os.smooth_coef + os.dry;
      os.wet_s = (os.wet_s - os.wet) * os.smooth_coef + os.wet;
      os.autogain_s = (os.autogain_s - cs.autogain_target) * os.smooth_coef + cs.autogain_target;

      auto follow = [&](double& e, double x) {
        const double vv = std::fabs(x), d = e - vv;
        if (d <= 0) e = vv + (d * 3) / 5;
        else e = vv + (d * 3358) / 3360;
      };
      if (st.hoa) {
        follow(level, detsrc[0][at]);
      } else {
        level = 0;
        for (size_t c = 0; c < detsrc.size(); ++c) {
          follow(env[c], detsrc[c][at]);
          if (env[c] > level) level = env[c];
        }
      }
      double gt = 1.0;
      if (level >= cs.knee_lo && level < cs.knee_hi) gt = std::pow(level, cs.slope_knee) * cs.gain_knee;
      if (level >= cs.knee_hi) gt = std::pow(level, cs.slope) * cs.gain_above;
      const double d = gain - gt;
      if (d != 0) {
        const bool attack = d > 0;
        switch (cs.mode) {
          case 0:
            if (attack) onepole(cs.attack_coef, d, gt);
            else ramp(count1, step1, cs.release_coef, cs.release_inv, d, gt);
            break;
          case 1:
            if (attack) ramp(count2, step2, cs.attack_coef, cs.attack_inv, d, gt);
            else ramp(count1, step1, cs.release_coef, cs.release_inv, d, gt);
            break;
          case 2:
            onepole(attack ? cs.attack_coef : cs.release_coef, d, gt);
            break;
          default:
            if (attack) ramp(count1, step1, cs.attack_coef, cs.attack_inv, d, gt);
            else onepole(cs.release_coef, d, gt);
        }
      }
      for (size_t c = 0; c < nsig; ++c) {
        line[c][i] = sig[c][at];
        const double x = line[c][read_idx];
        if (st.bypass) {
          out[c][at] = x;
          continue;
        }
        const double y = x * gain * os.autogain_s;
        const double e = std::fabs(y), dd = senv[c] - e;
        senv[c] = dd < 0 ? e : e + (dd * 3358) / 3360;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sg[c] = sg[c] > lt ? lt : lt + 0.992395437262357 * (sg[c] - lt);
        out[c][at] = (y * sg[c] * os.wet_s + x * os.dry_s) * os.postgain_s;
      }
      if (++read_idx == blksize) read_idx = 0;
    }
  }
  return out;
}

std::unique_ptr<tavik::Object> make(const std::string& box) {
  std::string err;
  auto obj = tavik::Object::create(box, &err);
  EXPECT_TRUE(obj) << err;
  tavik::Host::get().pump();
  return obj;
}

TEST(McsKyComp, SignalPathMatchesTheModelBitForBit) {
  struct Case {
    const char* what;
    Settings st;
    int nsig, nkey;
    double sr;
    long vs;
  };
  auto S = [](auto f) {
    Settings s;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"defaults: fade-ins, ratio 1", Settings{}, 2, 0, 48000, 64},
      {"-20 dB ratio 4", S([](Settings& s) { s.thresh = -20, s.ratio = 4; }), 3, 0, 48000, 64},
      {"smooth", S([](Settings& s) { s.thresh = -30, s.ratio = 6, s.mode = 1, s.attack = 5, s.release = 40; }), 2, 0,
       44100, 64},
      {"hard, auto, mix", S([](Settings& s) { s.thresh = -24, s.ratio = 3, s.mode = 2, s.attack = 12, s.autocomp = 1,
                                               s.mix = 60, s.postgain = -3; }), 2, 0, 48000, 128},
      {"smooth hard, lookahead", S([](Settings& s) { s.thresh = -18, s.ratio = 10, s.mode = 3, s.attack = 2,
                                                      s.release = 80, s.lookahead = 1; }), 4, 0, 96000, 64},
      {"key", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.key = 1; }), 4, 2, 48000, 64},
      {"hoa", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.hoa = 1; }), 3, 0, 48000, 64},
      {"hoa with key", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.hoa = 1, s.key = 1; }), 2, 3, 48000, 32},
      {"bypass with lookahead", S([](Settings& s) { s.thresh = -30, s.ratio = 8, s.bypass = 1, s.lookahead = 1; }),
       2, 0, 48000, 64},
      {"blksize 17", S([](Settings& s) { s.thresh = -20, s.ratio = 4, s.lookahead = 1; }), 1, 0, 48000, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto obj = make(c.st.box());
    obj->dsp_start(c.sr, c.vs, {c.nsig, c.nkey});
    const size_t frames = static_cast<size_t>(c.vs) * 300;
    const Chans sig = signal(c.nsig, frames, 0.9);
    const Chans key = c.nkey ? signal(c.nkey, frames, 0.7, 5) : Chans(1, std::vector<double>(frames, 0.0));
    const Chans got = obj->process({sig, key}, frames);
    const Chans want = model(c.st, c.sr, c.vs, sig, key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t ch = 0; ch < got.size(); ++ch)
      for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << " sample " << i;
  }
}

TEST(McsKyComp, EveryChannelGetsTheKeysGain) {
  auto obj = make("mcs.ky.comp~ @thresh -30 @ratio 10 @key 1");
  obj->dsp_start(48000, 64, {4, 2});
  const size_t frames = 64 * 200;
  Chans sig(4, std::vector<double>(frames, 0.01));
  const Chans key = signal(2, frames, 0.9);
  const Chans out = obj->process({sig, key}, frames);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 1; c < 4; ++c) ASSERT_EQ(out[c][i], out[0][i]);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);  // the quiet signal is pressed down by the loud key
}

TEST(McsKyComp, LookaheadCarriesTheTailOfThePreviousVector) {
  auto obj = make("mcs.ky.comp~ @bypass 1 @lookahead 1");
  obj->dsp_start(48000, 64, {1});
  std::vector<double> ramp(64 * 3);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i + 1);
  const Chans out = obj->process({{ramp}}, ramp.size());
  for (size_t i = 0; i < ramp.size(); ++i) EXPECT_EQ(out[0][i], i < 17 ? 0.0 : ramp[i - 17]) << i;
}

TEST(McsKyComp, DisabledLeavesTheOutputsAlone) {
  auto obj = make("mcs.ky.comp~");
  obj->dsp_start(48000, 64, {2});
  obj->set_disabled(true);
  obj->run();
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 64; ++i) EXPECT_EQ(obj->out(0, c)[i], tavik::kUntouched);
}

TEST(McsKyComp, SampleRateChangeRaisesTheMinimaAndTheirClip) {
  auto obj = make("mcs.ky.comp~");
  obj->dsp_start(96000, 64, {1});
  EXPECT_EQ(obj->get_float("attack"), 2000.0 / 48000.0);  // above the new minimum, kept
  obj->dsp_start(22050, 64, {1});
  EXPECT_EQ(obj->get_float("attack"), 2000.0 / 22050.0);
  t_atom tiny;
  atom_setfloat(&tiny, 0.001);
  obj->set("release", {tiny});
  EXPECT_EQ(obj->get_float("release"), 2000.0 / 22050.0);
}

// ---------------------------------------------------------------- faults

double peak(const Chans& c, size_t from = 0) {
  double p = 0;
  for (auto& ch : c)
    for (size_t i = from; i < ch.size(); ++i) p = std::max(p, std::fabs(ch[i]));
  return p;
}

TEST(McsKyComp, AWiderKeyInletIsFollowedWholly) {
  auto obj = make("mcs.ky.comp~ @thresh -30 @ratio 10 @key 1");
  obj->dsp_start(48000, 64, {2, 6});
  const size_t frames = 64 * 200;
  Chans sig(2, std::vector<double>(frames, 0.01));
  Chans key(6, std::vector<double>(frames, 0.0));
  key[5] = signal(1, frames, 0.9)[0];  // only the last key channel is loud
  const Chans out = obj->process({sig, key}, frames);
  EXPECT_LT(out[0][frames - 1], 0.01 * 0.5);
}

TEST(McsKyComp, LookaheadHoldsItsDelayForAnyVectorLength) {
  struct Case {
    long blksize, n;
  };
  for (Case c : {Case{8, 8}, Case{64, 32}, Case{64, 256}, Case{16, 100}}) {
    SCOPED_TRACE(std::to_string(c.blksize) + "/" + std::to_string(c.n));
    auto obj = make("mcs.ky.comp~ @bypass 1 @lookahead 1");
    obj->dsp_start(48000, c.blksize, {1});
    obj->run(c.n);  // silence; also sizes the harness buffers for n
    for (long t = c.n; t < 8 * c.n; t += c.n) {
      double* in = obj->in(0, 0);
      for (long i = 0; i < c.n; ++i) in[i] = static_cast<double>(t + i);
      obj->run(c.n);
      const double* out = obj->out(0, 0);
      for (long i = 0; i < c.n; ++i) {
        const long src = t + i - 17;
        ASSERT_EQ(out[i], src >= c.n ? static_cast<double>(src) : 0.0) << t + i;
      }
    }
  }
}

TEST(McsKyComp, AttackChangedMidRampNeverBoosts) {
  auto obj = make("mcs.ky.comp~ @thresh -40 @ratio 10 @mode 1 @attack 100 @release 2000");
  obj->dsp_start(48000, 64, {1});
  const size_t frames = 64 * 40;
  Chans quiet(1, std::vector<double>(frames, 0.001));
  obj->process({quiet}, frames);  // settle the fade-ins at unity gain
  Chans loud(1, std::vector<double>(64, 0.5));
  for (int v = 0; v < 400; ++v) {
    if (v == 10) obj->send("attack 900");
    const Chans out = obj->process({loud}, 64);
    for (double s : out[0]) ASSERT_LE(std::fabs(s), 0.5) << v;
  }
}

TEST(McsKyComp, RecoversFromNonFiniteInput) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (const char* box : {"mcs.ky.comp~", "mcs.ky.comp~ @thresh -20 @ratio 4 @hoa 1", "mcs.ky.comp~ @lookahead 1"}) {
      SCOPED_TRACE(std::string(box) + " " + std::to_string(bad));
      auto obj = make(box);
      obj->dsp_start(48000, 64, {2});
      const size_t frames = 64 * 50;
      Chans sig = signal(2, frames, 0.3);
      sig[0][1000] = bad;
      obj->process({sig}, frames);
      // A full-scale square wave afterwards: finite, and held at −0.5 dBFS.
      Chans square(2, std::vector<double>(64 * 200));
      for (size_t i = 0; i < square[0].size(); ++i) square[0][i] = square[1][i] = (i / 50) % 2 ? 2.0 : -2.0;
      const Chans out = obj->process({square}, square[0].size());
      for (auto& ch : out)
        for (double s : ch) ASSERT_TRUE(std::isfinite(s));
      EXPECT_LE(peak(out, 64 * 100), 0.9440608762859234);
      EXPECT_GT(peak(out, 64 * 100), 0.05);
    }
  }
}

TEST(McsKyComp, RunnerCompressesAFile) {
  const std::string dir = ::testing::TempDir();
  const std::string cmd = std::string(TAVIK_HOST_BIN) + " --seconds 1 --chans 3 --send maxdump --out " + dir +
                          "/comp.wav 'mcs.ky.comp~ drums @thresh -24 @ratio 4 @attack 5 @release 120' > " + dir +
                          "/comp.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = std::fopen((dir + "/comp.txt").c_str(), "r");
  ASSERT_TRUE(f);
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
  std::fclose(f);
  EXPECT_NE(text.find("dump ; drums thresh -24. ; drums ratio 4."), std::string::npos) << text;
  EXPECT_NE(text.find("out ch 3"), std::string::npos) << text;
}

}  // namespace
