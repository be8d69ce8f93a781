// The drive's mends: samples and values that are not numbers, missing
// section memory, more channels than the memory holds, and the hand-over of
// a drive change to a perform running on another thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "drive_checks.h"

namespace {

using namespace drive_checks;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A NaN sample gives what a 0 gives, on the table path, during the refill
// and with "engine" on, dry path included; ±Inf what ±10 gives. The section
// memory stays finite, which ky.drive~ never clears.
TEST(DriveMends, NonNumberSamplesCountAsZeroAndInfinitiesClamp) {
  for (const char* box : {"ky.drive~ @mix 60", "mcs.ky.drive~ @mix 60", "ky.drive~ @mix 60 @engine 1"}) {
    SCOPED_TRACE(box);
    auto odd = make(box);
    auto plain = make(box);
    odd->dsp_start(48000, 64, {1});
    plain->dsp_start(48000, 64, {1});
    const long vectors = 131074 / 64 + 50;  // during the refill, then from the table
    const Chans sig = signal(1, static_cast<size_t>(vectors * 64), 0.7);
    for (long v = 0; v < vectors; ++v) {
      for (long j = 0; j < 64; ++j) {
        const double s = sig[0][static_cast<size_t>(v * 64 + j)];
        const long k = (v * 64 + j) % 97;
        odd->in(0, 0)[j] = k == 3 ? kNaN : k == 5 ? HUGE_VAL : k == 7 ? -HUGE_VAL : s;
        plain->in(0, 0)[j] = k == 3 ? 0.0 : k == 5 ? 10.0 : k == 7 ? -10.0 : s;
      }
      odd->run(64);
      plain->run(64);
      for (long j = 0; j < 64; ++j) ASSERT_EQ(odd->out(0, 0)[j], plain->out(0, 0)[j]) << v << " " << j;
    }
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isfinite(rec(*odd)->filter_state[k]));
  }
}

// A value that is not a number changes nothing: no field, no refill, no dump.
TEST(DriveMends, NonNumberAttributeValuesChangeNothing) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    auto obj = make(std::string(cls) + " @drive 30 @warmth 3 @mix 40 @input 2 @output -1");
    obj->dsp_start(48000, 64, {1});
    for (int v = 0; v < 2100; ++v) obj->run();
    ASSERT_EQ(rec(*obj)->table_rebuild, 0);
    obj->send("listdump");
    const std::string dump = obj->messages().back().text();
    std::vector<unsigned char> before(sizeof(drive_object));
    std::memcpy(before.data(), rec(*obj), sizeof(drive_object));
    for (const char* name : {"input", "drive", "warmth", "mix", "output"}) {
      SCOPED_TRACE(std::string(cls) + " " + name);
      EXPECT_TRUE(obj->set(name, {fl(kNaN)}));
      EXPECT_EQ(0, std::memcmp(before.data(), rec(*obj), sizeof(drive_object)));
    }
    // The laws themselves, called without the host.
    drive_drive(rec(*obj), kNaN);
    drive_igain(rec(*obj), kNaN);
    drive_gain(rec(*obj), kNaN);
    drive_warmth(rec(*obj), kNaN);
    drive_mix(rec(*obj), kNaN);
    EXPECT_EQ(0, std::memcmp(before.data(), rec(*obj), sizeof(drive_object)));
    obj->send("listdump");
    EXPECT_EQ(obj->messages().back().text(), dump);
  }
}

// Without section memory the object is silent and says why once; the next
// DSP start makes the memory again.
TEST(DriveMends, MissingSectionMemoryGivesSilenceUntilADspStartMakesIt) {
  auto expect_silent = [](tavik::Object& o, bool silent) {
    for (int j = 0; j < 64; ++j) o.in(0, 0)[j] = 0.5;
    o.run();
    for (int j = 0; j < 64; ++j) ASSERT_EQ(o.out(0, 0)[j] == 0.0, silent) << j;
  };
  auto count_errors = [](const tavik::Object& o) {
    long n = 0;
    for (const auto& line : tavik::Host::get().console())
      n += line.text.find("x->FilterCoeff: out of memory") != std::string::npos;
    (void)o;
    return n;
  };
  {
    SCOPED_TRACE("mcs.ky.drive~ at DSP start");
    auto obj = make("mcs.ky.drive~");
    tavik::Host::get().clear_log();
    tavik::Host::get().fail_sysmem_at(1);
    obj->dsp_start(48000, 64, {1});
    tavik::Host::get().fail_sysmem_at(0);
    EXPECT_EQ(count_errors(*obj), 1);
    EXPECT_FALSE(rec(*obj)->filter_state);
    expect_silent(*obj, true);
    obj->dsp_start(48000, 64, {1});
    expect_silent(*obj, false);
  }
  {
    SCOPED_TRACE("ky.drive~ at creation");
    tavik::Host::get().clear_log();
    tavik::Host::get().fail_sysmem_at(1);
    auto obj = make("ky.drive~");
    tavik::Host::get().fail_sysmem_at(0);
    ASSERT_TRUE(obj);
    EXPECT_EQ(count_errors(*obj), 1);
    EXPECT_FALSE(rec(*obj)->filter_state);
    obj->dsp_start(48000, 64, {1});
    expect_silent(*obj, false);
  }
}

// The host hands the perform more channels than DSP start sized the memory
// for: the channels with memory run, the others are silent.
TEST(DriveMends, ChannelsBeyondTheMemoryAreSilent) {
  auto obj = make("mcs.ky.drive~ @drive 12");
  obj->dsp_start(48000, 64, {2});
  drive_model::Model m({0, 12, 0, 100, 0, 0}, 48000, 2);
  const Chans sig = signal(4, 64, 0.9);
  std::vector<double> outbuf(4 * 64, -1.0);
  std::vector<double*> ins, outs;
  for (int c = 0; c < 4; ++c) {
    ins.push_back(const_cast<double*>(sig[c].data()));
    outs.push_back(&outbuf[static_cast<size_t>(c) * 64]);
  }
  drive_perform64<false>(rec(*obj), nullptr, ins.data(), 4, outs.data(), 4, 64, 0, nullptr);
  std::vector<double> want0(64), want1(64);
  m.vector({sig[0].data(), sig[1].data()}, {want0.data(), want1.data()}, 64);
  for (int j = 0; j < 64; ++j) {
    ASSERT_EQ(outs[0][j], want0[j]);
    ASSERT_EQ(outs[1][j], want1[j]);
    ASSERT_EQ(outs[2][j], 0.0);
    ASSERT_EQ(outs[3][j], 0.0);
  }
}

// A vector that starts while a setter is writing its post runs on the set
// taken before, whole: what an object without the change gives. The post
// arrives at the next vector, refill request included. Both while a refill
// is under way and with the table in use.
TEST(DriveMends, AVectorThatMeetsAnOpenMailboxRunsOnThePreviousSet) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    for (int before : {10, 131074 / 64 + 10}) {
      const bool filling = before == 10;
      SCOPED_TRACE(std::string(cls) + " after " + std::to_string(before) + " vectors");
      auto obj = make(std::string(cls) + " @mix 80");
      auto twin = make(std::string(cls) + " @mix 80");
      // What a "drive 80" posts, from an object that got it at creation.
      auto source = make(std::string(cls) + " @mix 80 @drive 80");
      const drive_set next = mailbox_held(rec(*source)->post);
      const Chans sig = signal(1, static_cast<size_t>((before + 2) * 64), 0.7);
      auto run_both = [&](int v) {
        for (auto* o : {obj.get(), twin.get()}) {
          std::copy(&sig[0][static_cast<size_t>(v * 64)], &sig[0][static_cast<size_t>(v * 64 + 64)], o->in(0, 0));
          o->run(64);
        }
        bool silent = true;
        for (int j = 0; j < 64; ++j) {
          ASSERT_EQ(obj->out(0, 0)[j], twin->out(0, 0)[j]) << "vector " << v << " frame " << j;
          silent = silent && obj->out(0, 0)[j] == 0.0;
        }
        EXPECT_FALSE(silent) << v;
      };
      for (auto* o : {obj.get(), twin.get()}) o->dsp_start(48000, 64, {1});
      for (int v = 0; v < before; ++v) run_both(v);

      drive_object* x = rec(*obj);
      bool unread = true;
      drive_set& s = mailbox_open(x->post, &unread);
      EXPECT_FALSE(unread);
      s = next;
      run_both(before);
      mailbox_post(x->post);
      EXPECT_EQ(x->table_rebuild, filling ? 1 : 0);  // the request waits for a vector

      twin->set("drive", {fl(80)});
      run_both(before + 1);
      EXPECT_EQ(x->table_rebuild, 1);
      EXPECT_EQ(x->table_pos, 64);
    }
  }
}

// A refill asked for stays asked for when other laws post after it, before
// a vector takes the post.
TEST(DriveMends, ARefillRequestOutlivesLaterPosts) {
  auto obj = make("mcs.ky.drive~");
  obj->dsp_start(48000, 64, {1});
  for (int v = 0; v < 131074 / 64 + 2; ++v) obj->run();
  ASSERT_EQ(rec(*obj)->table_rebuild, 0);
  obj->set("drive", {fl(40)});
  for (const char* name : {"warmth", "input", "mix", "output"}) obj->set(name, {fl(3)});
  obj->run(1);
  EXPECT_EQ(rec(*obj)->table_rebuild, 1);
  EXPECT_EQ(rec(*obj)->table_pos, 1);
  EXPECT_EQ(rec(*obj)->shaper_table[0], drive_table_entry(rec(*obj)->neg_k, rec(*obj)->shaper_norm, 0));
}

// The perform on an audio thread while this thread changes "drive" and the
// other laws every vector, with no lock between them. Every vector of the
// (never silent) input gives a finite output that is not all zero; once the
// changes stop, the fill completes under the last drive value. Clean under
// ThreadSanitizer.
TEST(DriveMends, DriveChangedEveryVectorFromAnotherThread) {
  auto obj = make("mcs.ky.drive~");
  obj->dsp_start(48000, 64, {2});
  const Chans sig = signal(2, 64, 0.8, 1);
  tavik::AudioThread::Options opts;
  opts.before = [&sig](tavik::Object& o) {
    for (int c = 0; c < 2; ++c) std::copy(sig[c].begin(), sig[c].end(), o.in(0, c));
  };
  bool finite = true;
  long silent_vectors = 0;
  opts.after = [&finite, &silent_vectors](tavik::Object& o) {
    for (int c = 0; c < 2; ++c) {
      bool zero = true;
      for (int j = 0; j < 64; ++j) {
        finite = finite && std::isfinite(o.out(0, c)[j]);
        zero = zero && o.out(0, c)[j] == 0.0;
      }
      silent_vectors += zero;
    }
  };
  tavik::AudioThread audio(opts);
  audio.add(*obj);
  for (int k = 0; k < 400; ++k) {
    obj->set("drive", {fl(1 + (k * 37) % 100)});
    obj->set("warmth", {fl((k * 13) % 41 - 20)});
    obj->set("input", {fl((k * 7) % 41 - 20)});
    obj->set("mix", {fl((k * 29) % 101)});
    obj->set("output", {fl((k * 11) % 41 - 20)});
    if (k % 3 == 0) audio.wait_rounds(1);
  }
  // Long enough for a whole fill of two channels after the last change.
  audio.wait_rounds(131074 / (2 * 64) + 8);
  audio.remove(*obj);
  drive_object* x = rec(*obj);
  EXPECT_EQ(x->drive, 1 + (399 * 37) % 100);
  EXPECT_EQ(x->table_rebuild, 0);
  for (int32_t i = 0; i < drive_table_size; ++i)
    ASSERT_EQ(x->shaper_table[i], drive_table_entry(x->neg_k, x->shaper_norm, i)) << i;
  EXPECT_TRUE(finite);
  EXPECT_EQ(silent_vectors, 0);
}

}  // namespace
