// The drive's laws and signal path: the printed numbers, and both classes
// sample by sample against the model over settings, rates and channel counts,
// across the end of the table refill and through drive changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "drive_checks.h"

namespace {

using namespace drive_checks;
using drive_model::Settings;

TEST(DriveLaws, PrintedNumbersAtDrive1And100) {
  auto one = make("ky.drive~");
  const drive_object* x = rec(*one);
  EXPECT_EQ(x->neg_k, -2.0);
  EXPECT_EQ(x->level_comp, 1.0);
  EXPECT_EQ(x->FilterParam[0].gain_db, 0.0);
  EXPECT_NEAR(x->shaper_norm, 1.0 / std::tanh(1.0), 1e-15);
  EXPECT_NEAR(x->shaper_norm, 1.3130352855, 1e-10);
  // y(1) is 1 to within rounding.
  EXPECT_NEAR(drive_shape(x->neg_k, x->shaper_norm, 1.0), 1.0, 1e-15);

  auto hundred = make("ky.drive~ @drive 100");
  x = rec(*hundred);
  EXPECT_EQ(x->neg_k, -50.0);
  EXPECT_EQ(x->FilterParam[0].gain_db, -20.0);
  const double gdb = (0 + 0.1518987341772152 * 100.0) - 0.1518987341772152;
  EXPECT_EQ(gdb, 15.037974683544304);
  EXPECT_NEAR(gdb, 1188.0 / 79.0, 1e-14);
  EXPECT_EQ(x->level_comp, std::pow(10.0, gdb * 0.05));
  EXPECT_NEAR(x->level_comp, 5.6480526202, 1e-10);
  EXPECT_NEAR(x->shaper_norm, 0.2259221048, 1e-10);
}

TEST(DriveLaws, OutOfRangeDrivesActAsTheEnds) {
  for (auto [given, as] : {std::pair{0.0, 1.0}, {250.0, 100.0}, {-1e300, 1.0}, {HUGE_VAL, 100.0}}) {
    SCOPED_TRACE(given);
    auto a = make("mcs.ky.drive~");
    auto b = make("mcs.ky.drive~");
    drive_drive(rec(*a), given);  // the law itself, without the host's clip
    drive_drive(rec(*b), as);
    EXPECT_EQ(rec(*a)->drive, as);
    EXPECT_EQ(rec(*a)->neg_k, rec(*b)->neg_k);
    EXPECT_EQ(rec(*a)->shaper_norm, rec(*b)->shaper_norm);
    EXPECT_EQ(rec(*a)->level_comp, rec(*b)->level_comp);
    EXPECT_EQ(0, std::memcmp(rec(*a)->FilterCoeff, rec(*b)->FilterCoeff, sizeof rec(*a)->FilterCoeff));
  }
}

TEST(DriveLaws, GainWarmthAndMixLaws) {
  auto obj = make("ky.drive~ @input -6 @output 30 @warmth 7.5 @mix 50");
  const drive_object* x = rec(*obj);
  EXPECT_EQ(x->input_lin, std::pow(10.0, -6 * 0.05));
  EXPECT_EQ(x->output_db, 20.0);
  EXPECT_EQ(x->output_lin, 10.0);
  EXPECT_EQ(x->FilterParam[1].gain_db, 7.5);
  biquad_coeffs want;
  BiqQ(48000, &want, 6, 150, 0.7, 7.5);
  EXPECT_EQ(0, std::memcmp(&x->FilterCoeff[1], &want, sizeof want));
  // Mix 50 gives 0.5 each in exact arithmetic; cos(pi/2) is 6e-17 in double,
  // so the written law lands one ulp below.
  EXPECT_EQ(x->dry, x->wet);
  EXPECT_EQ(x->wet, std::nextafter(0.5, 0.0));
  obj->set("mix", {fl(0)});
  EXPECT_EQ(x->dry, 1.0);
  EXPECT_EQ(x->wet, 0.0);
  obj->set("mix", {fl(100)});
  EXPECT_EQ(x->dry, 0.0);
  EXPECT_EQ(x->wet, 1.0);
}

TEST(DriveLaws, TableIndexEndsAndDivisionKept) {
  EXPECT_EQ(drive_table_index(-10.0), 0);
  EXPECT_EQ(drive_table_index(10.0), 131072);
  // Entry i lies on x_i = i·20/131072 − 10, and an input on it reads it.
  for (int i : {0, 1, 4097, 65536, 131071, 131072}) EXPECT_EQ(drive_table_index(i * 0.000152587890625 - 10.0), i);
}

// The same drive value still restarts the refill from entry 0, from the
// next vector on: one frame later one entry is filled.
TEST(DriveLaws, SameDriveRestartsTheRefill) {
  auto obj = make("mcs.ky.drive~");
  obj->dsp_start(48000, 512, {1});
  for (int v = 0; v < 300; ++v) obj->run();
  EXPECT_EQ(rec(*obj)->table_rebuild, 0);
  obj->set("drive", {fl(1)});
  obj->run(1);
  EXPECT_EQ(rec(*obj)->table_rebuild, 1);
  EXPECT_EQ(rec(*obj)->table_pos, 1);
}

struct ModelCase {
  const char* cls;
  Settings st;
  double sr;
  long vs;
  long chans;
};

TEST(DriveSignal, BothClassesMatchTheModelBitForBit) {
  const ModelCase cases[] = {
      {"ky.drive~", {}, 48000, 64, 1},
      {"ky.drive~", {3, 40, -6, 70, -3, 0}, 44100, 128, 1},
      {"ky.drive~", {20, 100, 20, 100, 20, 0}, 96000, 64, 1},
      {"ky.drive~", {-20, 1, -20, 0, -20, 0}, 48000, 32, 1},
      {"ky.drive~", {6, 55.5, 3, 35, 0, 1}, 22050, 64, 1},
      {"mcs.ky.drive~", {}, 48000, 64, 1},
      {"mcs.ky.drive~", {12, 73, 10, 100, -6, 0}, 44100, 64, 3},
      {"mcs.ky.drive~", {0, 20, -12, 50, 6, 0}, 192000, 256, 8},
      {"mcs.ky.drive~", {-3, 99, 0, 85, 0, 1}, 48000, 100, 2},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(box_text(c.cls, c.st) + " sr " + std::to_string(c.sr) + " chans " + std::to_string(c.chans));
    auto obj = make(box_text(c.cls, c.st));
    obj->dsp_start(c.sr, c.vs, {c.chans});
    drive_model::Model m(c.st, c.sr, static_cast<int>(c.chans));
    // Well past the end of the first refill (131074 samples over the channels).
    const long vectors = 131074 / (c.vs * c.chans) + 200;
    const Chans sig = signal(c.chans, static_cast<size_t>(vectors * c.vs), 1.3);
    expect_matches_model(*obj, m, sig, c.vs, vectors);
  }
}

// A drive change during a refill restarts it under the new law; one after it
// starts a new one. Three channels fill three entries per frame.
TEST(DriveSignal, DriveChangesDuringAndAfterARefill) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    SCOPED_TRACE(cls);
    const long chans = std::string(cls) == "ky.drive~" ? 1 : 3;
    const Settings st{2, 10, 4, 90, -2, 0};
    auto obj = make(box_text(cls, st));
    obj->dsp_start(48000, 64, {chans});
    drive_model::Model m(st, 48000, static_cast<int>(chans));
    const long vectors = 3 * (131074 / (64 * chans)) + 300;
    const Chans sig = signal(chans, static_cast<size_t>(vectors * 64), 0.8, 3);
    const long mid = 131074 / (64 * chans) / 2, after = 131074 / (64 * chans) * 2;
    expect_matches_model(*obj, m, sig, 64, vectors, [&](long v) {
      return v == mid ? 60.0 : v == mid + 1 ? 60.0 : v == after ? 7.25 : std::numeric_limits<double>::quiet_NaN();
    });
    EXPECT_EQ(rec(*obj)->table_rebuild, 0);
    for (int i = 0; i < 131073; i += 97) ASSERT_EQ(rec(*obj)->shaper_table[i], m.table[static_cast<size_t>(i)]) << i;
  }
}

// After creation the first 131073 + 1 processed samples take the exact
// shaper whatever "engine" says; from the next one on the table serves.
TEST(DriveSignal, RefillBoundaryExactThenTable) {
  for (long chans : {1L, 4L}) {
    SCOPED_TRACE(chans);
    auto table = make("mcs.ky.drive~ @drive 30");
    auto exact = make("mcs.ky.drive~ @drive 30 @engine 1");
    for (auto* o : {table.get(), exact.get()}) o->dsp_start(48000, 1, {chans});
    // One frame per vector: the boundary falls on a known frame.
    const long frames = 131074 / chans + 40;
    long first_difference = -1;
    for (long f = 0; f < frames; ++f) {
      for (auto* o : {table.get(), exact.get()})
        for (long c = 0; c < chans; ++c) o->in(0, static_cast<int>(c))[0] = 0.3 + 1e-5 * static_cast<double>((f * 7 + c) % 1000);
      table->run(1);
      exact->run(1);
      for (long c = 0; c < chans; ++c) {
        const long sample = f * chans + c;  // processed samples, channel after channel
        const bool same = table->out(0, static_cast<int>(c))[0] == exact->out(0, static_cast<int>(c))[0];
        if (sample < 131074) ASSERT_TRUE(same) << sample;
        else if (!same && first_difference < 0) first_difference = sample;
      }
    }
    // The first sample after the fill reads the table (and its section memory
    // then differs for good).
    EXPECT_EQ(first_difference, 131074);
  }
}

TEST(DriveSignal, InputsBeyondTenReadTheEndEntries) {
  auto obj = make("ky.drive~ @input 20");
  obj->dsp_start(48000, 64, {1});
  drive_object* x = rec(*obj);
  for (int v = 0; v < 131074 / 64 + 2; ++v) obj->run();
  ASSERT_EQ(x->table_rebuild, 0);
  // Mark the two end entries; an input beyond ±1 (±10 after 20 dB) reads them.
  x->shaper_table[131072] = 0.25;
  x->shaper_table[0] = -0.5;
  std::memset(x->filter_state, 0, 6 * sizeof(double));
  for (int j = 0; j < 64; ++j) obj->in(0, 0)[j] = j % 2 ? 3.0 : -1e9;
  obj->run();
  double s[6] = {};
  const double* out = obj->out(0, 0);
  for (int j = 0; j < 64; ++j) {
    double u = j % 2 ? 0.25 : -0.5;
    for (int k = 0; k < 3; ++k) {
      const biquad_coeffs& c = x->FilterCoeff[k];
      const double v = c.b0 * u + s[2 * k];
      s[2 * k] = (c.b1 * u - c.a1 * v) + s[2 * k + 1];
      s[2 * k + 1] = c.b2 * u - c.a2 * v;
      u = v;
    }
    ASSERT_EQ(out[j], u) << j;
  }
}

TEST(DriveSignal, MixZeroIsTheGainedClampedInput) {
  auto obj = make("mcs.ky.drive~ @mix 0 @input 20 @output -20 @drive 80");
  obj->dsp_start(48000, 64, {2});
  const double in[] = {0.05, -0.5, 2.0, -3.0};
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < 64; ++j) obj->in(0, c)[j] = in[(j + c) % 4];
    obj->run();
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < 64; ++j) {
        const double x = drive_model::clip(10.0 * in[(j + c) % 4], -10, 10);
        ASSERT_EQ(obj->out(0, c)[j], x);
      }
  }
}

// Bypass copies the raw input, no gain and no clamp, and freezes the fill and
// the section memory.
TEST(DriveSignal, BypassCopiesRawInputAndFreezesState) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    SCOPED_TRACE(cls);
    auto obj = make(std::string(cls) + " @input 20");
    obj->dsp_start(48000, 64, {1});
    for (int j = 0; j < 64; ++j) obj->in(0, 0)[j] = 0.3 * std::sin(j);
    for (int v = 0; v < 10; ++v) obj->run();
    drive_object* x = rec(*obj);
    const int32_t pos = x->table_pos;
    double mem[6];
    std::memcpy(mem, x->filter_state, sizeof mem);
    obj->set("bypass", {fl(1)});
    for (int j = 0; j < 64; ++j) obj->in(0, 0)[j] = 50.0 * std::sin(j);
    for (int v = 0; v < 10; ++v) {
      obj->run();
      for (int j = 0; j < 64; ++j) ASSERT_EQ(obj->out(0, 0)[j], 50.0 * std::sin(j));
    }
    EXPECT_EQ(x->table_pos, pos);
    EXPECT_EQ(0, std::memcmp(mem, x->filter_state, sizeof mem));
  }
}

}  // namespace
