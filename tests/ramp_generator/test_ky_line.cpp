// ky.line~ against the independent model, sample by sample, through scripts
// of messages and vectors; then what the model cannot show: the record after
// a parse, the batch that carries the messages to the perform, the threads of
// the "mute" messages, the help texts and attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ramp_generator/kyline.h"
#include "ramp_generator/line_script.h"

namespace {

using linescript::LineRun;
using linescript::Mute;

// Messages reach the record at the start of the next vector; a perform call
// of no frames shows the record as that vector finds it.
void take_sent(LineRun& r) { r.obj->run(0); }

// The numbers the ramp must show, each as a script against the model.
TEST(KyLine, ScriptsAgainstTheModel) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> steps;
  } cases[] = {
      {"one second from 0 to 1, parsed before DSP starts", {"list 1 1000", "run 760"}},
      {"10.9 ms counts as 10", {"dsp 48000 64", "list 1 10.9", "run 10"}},
      {"under 1 ms, and 0, jump in one sample", {"dsp 48000 64", "list 1 0.9 -0.5 0 2 -0.99", "run 2"}},
      {"odd count: the last target in one sample", {"dsp 48000 64", "list 0.5 100 1", "run 80"}},
      {"symbols: target 0, time one sample", {"dsp 48000 64", "list foo 10 1 bar 0.25 5", "run 10"}},
      {"negative times of 1 ms and more jump", {"dsp 48000 64", "list 1 -1 0.5 -1000 0.25 10", "run 10"}},
      {"non-finite targets count as 0", {"dsp 48000 32", "list inf 1 0.5 1 -inf 1 nan 1", "run 10"}},
      {"a NaN time is one sample", {"dsp 48000 32", "list 1 nan 0.5 1", "run 5"}},
      {"float nan and inf change nothing", {"dsp 48000 32", "float 0.25", "float nan", "float inf", "run 2",
                                            "list 1 1", "float -inf", "run 4"}},
      {"int and float while stopped, paused and running",
       {"dsp 48000 16", "int 3", "run 1", "list 1 2", "run 1", "float 0.5", "run 2", "pause", "int -2", "run 2",
        "resume", "run 10"}},
      {"480 frames at 48 kHz, ending mid-vector", {"dsp 48000 100", "list 1 10", "run 6"}},
      {"441 and 44 frames at 44.1 kHz", {"dsp 44100 64", "list 1 10 0 1 2 10", "run 20"}},
      {"a 1 ms last segment at 44.1 kHz holds short of its target", {"dsp 44100 64", "list 1 1", "run 3"}},
      {"a rate change keeps a parsed list's samples", {"list 1 10", "dsp 96000 64", "run 12"}},
      {"set while stopped parses, bang plays", {"dsp 48000 64", "set 1 5 0 5", "run 2", "bang", "run 12"}},
      {"set while running waits for bang",
       {"dsp 48000 64", "list 1 20", "run 3", "set -1 5", "run 3", "bang", "run 15"}},
      {"bang replays from the stored start value", {"dsp 48000 64", "list 1 2", "run 4", "int 5", "bang", "run 4"}},
      {"bang before any list: one frame of 0", {"dsp 48000 64", "run 2", "bang", "run 3"}},
      {"stop sends nothing and holds", {"dsp 48000 64", "list 1 100", "run 2", "stop", "run 3", "bang", "run 2"}},
      {"MIDI note holds at the sustain point until next",
       {"dsp 48000 64", "tmode 1", "list 1 2 0.5 2 0 2", "run 10", "next", "run 5"}},
      {"MIDI note with one segment never holds", {"dsp 48000 64", "tmode 1", "list 1 2", "run 4"}},
      {"pause and resume continue the segment",
       {"dsp 48000 64", "list 1 10", "run 2", "pause", "run 3", "resume", "run 8"}},
      {"pause while stopped holds the next start", {"dsp 48000 64", "pause", "list 1 1", "run 3", "next", "run 3"}},
      {"anything rewrites a running ramp from segment 0",
       {"dsp 48000 64", "list 1 10", "run 3", "foo 0 5 1 5", "run 12"}},
      {"an empty list ends at once", {"dsp 48000 64", "run 1", "list", "run 3", "list 1 1", "run 3"}},
      {"an empty set, then bang", {"dsp 48000 64", "list 1 1", "run 3", "set", "bang", "run 3"}},
      {"an empty set while running, then bang",
       {"dsp 48000 64", "list 1 10", "run 2", "set", "run 2", "bang", "run 3"}},
      {"a bare word while running", {"dsp 48000 64", "list 1 10 0 10", "run 2", "foo", "run 3"}},
      {"an empty list while paused holds until resumed",
       {"dsp 48000 64", "list 1 10", "run 1", "pause", "list", "run 2", "resume", "run 2"}},
      {"vector of one frame", {"dsp 48000 1", "list 1 0.5 0 0.1", "run 100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineRun r;
    r.script(c.steps);
    r.expect_mutes();
    r.expect_timed_mutes();
  }
}

// 600 atoms count as 512: 256 segments, and the rest never plays.
TEST(KyLine, ALongListIsCutTo256Segments) {
  std::string text = "list";
  for (int i = 0; i < 300; ++i) text += " " + std::to_string(i < 256 ? (i % 2 ? 1 : -1) : 50) + " 0.1";
  LineRun r;
  r.script({"dsp 48000 64"});
  r.step(text);
  r.step("run 6");
  r.expect_mutes();
  const auto* x = r.obj->as<kyline_object>();
  EXPECT_EQ(x->nsegments, 256);
  EXPECT_EQ(r.gate_run(), 256);
  EXPECT_EQ(r.ramp[255], 1.0);
}

// The printed numbers of a one-second ramp at 48 kHz.
TEST(KyLine, OneSecondAt48kHz) {
  LineRun r;
  r.script({"list 1 1000", "run 752"});  // the end falls in vector 750, "mute" 1 in 751
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(r.gate_run(), 48000);
  EXPECT_EQ(r.ramp[0], 1.0 / 48000.0);
  // 48000 steps of the rounded 1/48000 land on 1 exactly here.
  EXPECT_EQ(r.ramp[47999], 1.0);
  EXPECT_EQ(r.ramp[48000], 1.0);
  EXPECT_EQ(r.gate[48000], 0.0);
  // "mute" 0 went out at the list, before any vector; "mute" 1 after the end.
  const auto msgs = r.obj->messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].text(), "mute 0");
  EXPECT_EQ(msgs[0].thread, tavik::Thread::main);
  EXPECT_EQ(msgs[1].text(), "mute 1");
  EXPECT_EQ(msgs[1].thread, tavik::Thread::audio);
}

// Segment lengths and where they end, read off the ramp itself.
TEST(KyLine, SegmentLengthsAndTheirLastValues) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;  // DSP start and list, in either order
    long frames;        // the gate's run
    double last;        // the ramp's last value, held afterwards
  } cases[] = {
      {"10 ms at 48 kHz", "dsp 48000 64", "list 1 10", 480, 1.0},
      {"10 ms at 44.1 kHz", "dsp 44100 64", "list 1 10", 441, 1.0},
      // 44.1 samples: 44 frames, ending 44/44.1 of the way, and held there.
      {"1 ms at 44.1 kHz", "dsp 44100 64", "list 1 1", 44, 44.0 * (1.0 / 44.1)},
      {"a list parsed at 48 kHz, played at 96 kHz", "list 1 10", "dsp 96000 64", 480, 1.0},
      {"under 1 ms", "dsp 48000 64", "list 0.75 0.99", 1, 0.75},
      {"bang before any list: one frame of 0", "dsp 48000 64", "bang", 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineRun r;
    r.step(c.first);
    r.step(c.second);
    r.step("run 10");
    EXPECT_EQ(r.gate_run(), c.frames);
    EXPECT_EQ(r.ramp[static_cast<size_t>(c.frames) - 1], c.last);
    EXPECT_EQ(r.ramp[static_cast<size_t>(c.frames) + 10], c.last);
  }
}

// "MIDI note", from 0, targets 1, 0.5, 0: up to 1, down to 0.5, held there
// with the gate up until "next"; then down to 0 and "mute" 1 a vector later.
TEST(KyLine, MidiNoteHoldsAtTheSustainPoint) {
  LineRun r;
  r.script({"dsp 48000 64", "tmode 1", "list 1 2 0.5 2 0 2", "run 20"});
  EXPECT_EQ(r.gate_run(), 20 * 64);
  EXPECT_EQ(r.ramp[95], 1.0);
  EXPECT_EQ(r.ramp[191], 0.5);
  EXPECT_EQ(r.ramp.back(), 0.5);
  EXPECT_EQ(r.mutes(), (std::vector<long>{0}));
  r.script({"next", "run 3"});
  EXPECT_EQ(r.gate_run(20 * 64), 96);
  EXPECT_EQ(r.ramp[20 * 64 + 95], 0.0);
  EXPECT_EQ(r.mutes(), (std::vector<long>{0, 1}));
  r.expect_mutes();
}

// Ends in the middle of a vector: that vector holds with gate 0 and sends
// nothing; the next sends "mute" 1, and only once.
TEST(KyLine, MuteFollowsTheEndOneVectorLater) {
  LineRun r;
  r.script({"dsp 48000 64", "run 1", "list 1 1"});  // 48 frames, then the first vector's owed "mute" 1
  EXPECT_EQ(r.mutes(), (std::vector<long>{1, 0}));
  r.step("run 1");
  EXPECT_EQ(r.gate_run(64), 48);
  EXPECT_EQ(r.mutes(), (std::vector<long>{1, 0}));
  r.step("run 1");
  EXPECT_EQ(r.mutes(), (std::vector<long>{1, 0, 1}));
  r.step("run 3");
  EXPECT_EQ(r.mutes(), (std::vector<long>{1, 0, 1}));
  r.expect_mutes();
}

// A ramp beyond 2^31 samples keeps counting: one segment of 50000 s.
TEST(KyLine, CountsPast31Bits) {
  LineRun r;
  r.script({"dsp 48000 64", "list 1 50000000"});
  take_sent(r);
  auto* x = r.obj->as<kyline_object>();
  EXPECT_EQ(x->delta_ts[0], 2400000000.0);
  const int64_t k = (int64_t{1} << 31) - 32;
  x->seg_sample = k;
  r.obj->run();
  const double* ramp = r.obj->out(0, 0);
  const double* gate = r.obj->out(1, 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(ramp[i], static_cast<double>(k + i) * x->ratio[0] + 0.0) << i;
    ASSERT_EQ(gate[i], 1.0);
  }
  EXPECT_EQ(x->seg_sample, k + 64);
  EXPECT_EQ(x->stopped, 0);
}

// Huge times truncate in double: no undefined integer conversion, and the
// segment simply lasts.
TEST(KyLine, HugeTimesStayHuge) {
  LineRun r;
  r.script({"dsp 48000 64", "list 1 1e300 2 1e18"});
  take_sent(r);
  const auto* x = r.obj->as<kyline_object>();
  EXPECT_EQ(x->delta_ts[0], (1e300 * 48000.0) / 1000.0);
  EXPECT_EQ(x->delta_ts[1], (1e18 * 48000.0) / 1000.0);
  r.step("run 4");
  EXPECT_EQ(r.gate_run(), 256);
}

// Huge targets (differences beyond the doubles, tiny times, mixed signs, a
// rate so low that a millisecond is a sliver of a sample): every sample stays
// finite, each message that is clamped says so once, and "stop", "bang" and a
// new list carry on from a finite value.
TEST(KyLine, ExtremeTargetsStayFinite) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> steps;
    long lines;  // console lines about clamping
  } cases[] = {
      {"opposite extremes", {"dsp 48000 64", "list 1e308 1 -1e308 1", "run 3", "stop", "run 1", "bang", "run 3",
                             "list 0.5 1", "run 2"}, 1},
      {"the largest doubles, no time", {"dsp 48000 16", "list 1.7976931348623157e308 0 -1.7976931348623157e308 0 "
                                        "1.7976931348623157e308 0.5", "run 4"}, 1},
      {"from a huge value", {"dsp 44100 64", "float 1e308", "run 1", "list -1e308 1", "run 2", "float -5e307",
                             "list 1e308 0 0 1", "run 2"}, 4},
      {"mixed signs and sizes", {"dsp 96000 32", "list -1e308 0.5 1e308 2 -1e300 1 1e299 0 -1e-300 1", "run 20"}, 1},
      {"just inside the limit", {"dsp 48000 64", "list 1e300 1 -1e300 1", "run 3"}, 0},
      {"set while running, then bang", {"dsp 48000 64", "list 1 1", "set -1e308 1 1e308 1", "run 1", "bang",
                                       "run 3"}, 1},
      {"a millisecond is a tenth of a sample", {"dsp 100 8", "list 1e300 1 -1e300 1", "run 1", "list 1 1", "run 1"},
       0},
      {"a millisecond is a billionth of a sample", {"dsp 0.000001 8", "list 1e300 1 -1e300 1 0 1", "run 1",
                                                    "list 1e300 1", "run 1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineRun r;
    tavik::Host::get().clear_log();
    r.script(c.steps);
    for (size_t i = 0; i < r.ramp.size(); ++i) ASSERT_TRUE(std::isfinite(r.ramp[i])) << i;
    EXPECT_TRUE(std::isfinite(r.obj->as<kyline_object>()->y_current));
    long lines = 0;
    for (const auto& l : r.obj->console())
      if (l.text.find("clamped") != std::string::npos) ++lines;
    EXPECT_EQ(lines, c.lines);
    r.expect_timed_mutes();
  }
  // The parsed points of the first case.
  LineRun r;
  r.script({"dsp 48000 64", "list 1e308 1 -1e308 1"});
  take_sent(r);
  const auto* x = r.obj->as<kyline_object>();
  static_assert(kLineLimit == 1e300);
  EXPECT_EQ(x->y_target[1], 1e300);
  EXPECT_EQ(x->y_target[2], -1e300);
  EXPECT_EQ(x->ratio[1], -2e300 / 48.0);
}

// The parse leaves the points consistent: each target is its start plus
// length times step where the length is whole, and no length is 0.
TEST(KyLine, ParsedPointsHoldTheirInvariants) {
  LineRun r;
  r.script({"dsp 44100 64", "float 0.25", "list 1 10 -0.5 0 0.75 1 foo 3 2"});
  take_sent(r);
  const auto* x = r.obj->as<kyline_object>();
  ASSERT_EQ(x->nsegments, 5);
  EXPECT_EQ(x->sustain_seg, 4);
  EXPECT_EQ(x->y_target[0], 0.25);
  const double lengths[] = {441.0, 1.0, 44.1, (3.0 * 44100.0) / 1000.0, 1.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(x->delta_ts[i], lengths[i]) << i;
    EXPECT_EQ(x->ratio[i], (x->y_target[i + 1] - x->y_target[i]) / x->delta_ts[i]) << i;
  }
  EXPECT_EQ(x->y_target[4], 0.0);  // the symbol target
  EXPECT_EQ(x->y_target[5], 2.0);  // the odd count's last target
  EXPECT_EQ(x->seg, 0);
  EXPECT_EQ(x->seg_sample, 1);
}

TEST(KyLine, TextsAttributesAndBanner) {
  auto obj = family::make("ky.line~");
  EXPECT_EQ(obj->assist(1, 0), "inlet 0 : list, float or int");
  EXPECT_EQ(obj->assist(1, 3), "inlet 3 : list, float or int");
  EXPECT_EQ(obj->assist(2, 0), "(signal) ramp(s)");
  EXPECT_EQ(obj->assist(2, 1), "(signal) 0 or 1");
  EXPECT_EQ(obj->assist(2, 2), "(poly~ message) mute outlet");
  EXPECT_EQ(obj->assist(2, 3), tavik::kAssistUnchanged);

  EXPECT_EQ(obj->get_long("tmode"), 0);
  EXPECT_EQ(obj->get_long("maxpoints"), 256);
  obj->send("maxpoints 2000");
  EXPECT_EQ(obj->get_long("maxpoints"), 1024);
  obj->send("maxpoints 5");
  EXPECT_EQ(obj->get_long("maxpoints"), 129);
  obj->send("tmode 1");
  EXPECT_EQ(obj->get_long("tmode"), 1);
  // "tmode" stores as the host's own setter would: nothing from an empty
  // list, 0 from a float that is not a number, a float truncated.
  obj->set("tmode", {});
  EXPECT_EQ(obj->get_long("tmode"), 1);
  t_atom v;
  atom_setfloat(&v, std::numeric_limits<double>::quiet_NaN());
  obj->set("tmode", {v});
  EXPECT_EQ(obj->get_long("tmode"), 0);
  atom_setfloat(&v, 2.9);
  obj->set("tmode", {v});
  EXPECT_EQ(obj->as<kyline_object>()->tmode, 2);

  auto info = tavik::describe("ky.line~");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->attributes.size(), 2u);
  EXPECT_EQ(info->attributes[0].name, "tmode");
  EXPECT_EQ(info->attributes[0].meta["label"], "\"trigger mode\"");
  EXPECT_EQ(info->attributes[0].meta["style"], "enumindex");
  EXPECT_EQ(info->attributes[0].meta["save"], "1");
  for (const auto& a : info->attributes) {
    EXPECT_EQ(a.type, "long") << a.name;
    EXPECT_FALSE(a.meta.count("order")) << a.name;
  }
  EXPECT_EQ(info->attributes[1].name, "maxpoints");
  EXPECT_EQ(info->attributes[1].min, 129);
  EXPECT_EQ(info->attributes[1].max, 1024);
  EXPECT_EQ(info->attributes[1].meta["basic"], "1");
  EXPECT_EQ(info->inlets.size(), 1u);
  ASSERT_EQ(info->outlets.size(), 3u);
  EXPECT_EQ(info->outlets[2].kind, "message");

  tavik::Host::get().clear_log();
  obj->send("version");
  const auto lines = obj->console();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text.rfind("ky.line~ -> V1.0.5 2021 ", 0), 0u) << lines.back().text;
}

// With @tmode given in the box, "MIDI note" from the start; a box without
// arguments of its own takes none.
TEST(KyLine, AttributeArguments) {
  LineRun r("ky.line~ @tmode 1 @maxpoints 512");
  EXPECT_EQ(r.obj->get_long("maxpoints"), 512);
  r.model.tmode = 1;
  r.script({"dsp 48000 64", "list 1 1 0 1", "run 4"});
  EXPECT_EQ(r.obj->as<kyline_object>()->paused, 1);
  r.expect_mutes();
}

// DSP start without its two per-vector buffers: one line each, and the ramp
// plays on, as nothing reads them.
TEST(KyLine, DspStartWithoutItsBuffers) {
  for (const char* missing : {"x->zero: out of memory", "x->y_histo: out of memory"}) {
    SCOPED_TRACE(missing);
    LineRun r;
    tavik::Host::get().clear_log();
    tavik::Host::get().fail_sysmem_at(std::string(missing) == "x->zero: out of memory" ? 1 : 2);
    r.script({"dsp 48000 64"});
    const auto lines = r.obj->console();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(missing), std::string::npos) << lines[0].text;
    r.script({"list 1 1", "run 3", "dsp 48000 128", "list 0 2", "run 3"});
    r.expect_mutes();
  }
}

// Freeing the view before the object: the object never reaches for it again.
TEST(KyLine, OutlivesItsView) {
  auto obj = family::make("ky.line~");
  obj->free_view();
  obj->send("list 1 1");
  obj->dsp_start(48000, 64);
  obj->run();
  obj.reset();
  SUCCEED();
}

// A ramp whose length is a whole number of vectors ends on a vector's last
// frame: it is stopped there, so "mute" 1 comes with the next vector, and a
// "stop", "pause", "set" or number sent in between finds it stopped. One
// vector first, so that the "mute" 1 owed from creation is paid.
TEST(KyLine, ARampEndingOnAVectorsLastFrameStopsThere) {
  struct Size {
    long vs;
    const char* list;  // 48 frames a millisecond
    long vectors;      // the ramp's
  } sizes[] = {{1, "list 1 1", 48}, {64, "list 1 4", 3}, {128, "list 1 8", 3}};
  for (const Size& z : sizes) {
    for (const char* then : {"stop", "pause", "set 0 2", "int 3", "foo 0 2"}) {
      SCOPED_TRACE(std::to_string(z.vs) + " frames, then " + then);
      LineRun r;
      r.step("dsp 48000 " + std::to_string(z.vs));
      r.step("run 1");
      r.step(z.list);
      r.step("run " + std::to_string(z.vectors));
      r.step(then);
      r.step("run 2");
      EXPECT_EQ(r.gate_run(z.vs), z.vectors * z.vs);
      EXPECT_EQ(r.gate.back(), 0.0);
      // Paid at creation, owed from the list, due with the vector after the end.
      EXPECT_EQ(r.timed_mutes(), (std::vector<Mute>{{1, 0}, {0, 1}, {1, 1 + z.vectors}}));
      // Afterwards as a stopped ramp: "set" was parsed and "bang" plays it.
      r.script({"bang", "run 60", "resume", "run 2"});
      r.expect_timed_mutes();
    }
  }
}

// The sender has the mailbox open (adding to a post not yet taken) just as a
// vector begins: that vector runs on from its own state, the next one gets
// the post whole.
TEST(KyLine, AVectorThatMeetsAnOpenMailboxRunsOn) {
  LineRun r;
  r.script({"dsp 48000 64", "list 1 10", "run 2"});
  auto* x = r.obj->as<kyline_object>();
  r.obj->send("list 0 10");  // "mute" 0 now; the points at the vector that takes it
  r.timed_expected.push_back({0, r.vectors});
  bool unread = false;
  mailbox_open(x->post, &unread);
  EXPECT_TRUE(unread);
  const double before = r.ramp.back();
  r.step("run 1");  // the model has not taken the list either
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_GT(r.ramp.back(), before);
  EXPECT_EQ(r.gate.back(), 1.0);
  mailbox_post(x->post);
  r.model.list({{false, 0.0}, {false, 10.0}});
  r.step("run 2");
  EXPECT_LT(r.ramp[3 * 64], r.ramp[3 * 64 - 1]);  // on its way down from there
  r.expect_timed_mutes();
}

// Messages sent between two vectors are one batch, applied in order at the
// start of the next: the model applies them one by one as they come.
TEST(KyLine, MessagesBetweenTwoVectorsActInTheOrderSent) {
  const std::vector<std::vector<const char*>> sequences = {
      {"int 3", "list 1 4", "stop", "bang"},
      {"list 0 2", "set 1 3", "bang", "pause"},
      {"stop", "set 0.25 3", "int 2", "bang"},
      {"pause", "list 1 2", "foo 0 3", "resume", "float 0.75"},
      {"set 0 1", "int 4", "list -1 1", "list 2 3", "int 1", "bang", "stop", "resume"},
      {"list", "tmode 1", "list 1 1 0 1", "pause", "next", "stop", "bang"},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(seq.front());
    LineRun r;
    r.script({"dsp 48000 64", "list 0.5 3", "run 1"});
    const auto* x = r.obj->as<kyline_object>();
    const unsigned long posts = mailbox_posts(x->post);
    for (const char* m : seq) r.step(m);
    EXPECT_EQ(mailbox_posts(x->post) - posts, std::count_if(seq.begin(), seq.end(), [](const char* m) {
                return std::string(m).rfind("tmode", 0) != 0;
              }));
    r.step("run 1");
    EXPECT_EQ(mailbox_held_stamp(x->post), mailbox_posts(x->post));  // all in that vector
    r.step("run 6");
    r.expect_timed_mutes();
  }
}

// With DSP off nothing takes the batch: it holds every message up to its
// bounds and refuses the next with one console line; a run of numbers keeps
// one request. DSP start applies what it holds.
TEST(KyLine, ABatchNobodyTakesIsBounded) {
  auto lines_of = [](tavik::Object& o) {
    std::vector<std::string> t;
    for (const auto& l : o.console())
      if (l.kind == standin::Event::object_error) t.push_back(l.text);
    return t;
  };
  {
    SCOPED_TRACE("requests");
    auto obj = family::make("ky.line~");
    tavik::Host::get().clear_log();
    for (long k = 0; k < kLineBatchRequests / 2; ++k) {
      obj->send("int " + std::to_string(k));
      obj->send("resume");
    }
    EXPECT_TRUE(lines_of(*obj).empty());
    obj->send("list 1 1");
    const auto lines = lines_of(*obj);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ky.line~: \"list\" ignored: ", 0), 0u) << lines[0];
    EXPECT_TRUE(obj->messages().empty());  // no "mute" 0 for a list that never starts
    obj->dsp_start(48000, 64);
    obj->run();
    EXPECT_EQ(obj->out(0, 0)[63], static_cast<double>(kLineBatchRequests / 2 - 1));
    EXPECT_EQ(obj->out(1, 0)[0], 0.0);
    obj->send("list 1 1");  // taken: room again
    EXPECT_EQ(lines_of(*obj).size(), 1u);
  }
  {
    SCOPED_TRACE("atoms");
    auto obj = family::make("ky.line~");
    tavik::Host::get().clear_log();
    std::string full = "set";
    for (int k = 0; k < kLineAtoms / 2; ++k) full += " 1 1";
    for (long k = 0; k < kLineBatchAtoms / kLineAtoms; ++k) obj->send(full);
    EXPECT_TRUE(lines_of(*obj).empty());
    obj->send("foo 1 1");
    ASSERT_EQ(lines_of(*obj).size(), 1u);
    EXPECT_EQ(lines_of(*obj)[0].rfind("ky.line~: \"foo\" ignored: ", 0), 0u) << lines_of(*obj)[0];
    obj->send("bang");  // no atoms: still room for it
    obj->dsp_start(48000, 64);
    obj->run();
    EXPECT_EQ(obj->out(0, 0)[47], 1.0);  // the last "set" played
    EXPECT_EQ(obj->out(1, 0)[48], 1.0);
  }
  {
    SCOPED_TRACE("numbers");
    auto obj = family::make("ky.line~");
    tavik::Host::get().clear_log();
    for (long k = 0; k < 4 * kLineBatchRequests; ++k) obj->send("float " + std::to_string(k * 0.5));
    EXPECT_TRUE(lines_of(*obj).empty());
    obj->dsp_start(48000, 64);
    obj->run();
    EXPECT_EQ(obj->out(0, 0)[0], (4 * kLineBatchRequests - 1) * 0.5);
  }
}

}  // namespace
