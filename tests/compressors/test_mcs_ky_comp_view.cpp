// mcs.ky.comp~ in its patcher: the colour meter driven by its own gain, the
// view it follows, its help texts and banner, and its channel counts.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics/family/checks.h"
#include "dynamics/glue/view_meter.h"

namespace {

using namespace family;

// Runs `vectors` vectors of a loud tone on every signal channel.
void run_loud(tavik::Object& obj, int vectors) {
  for (int v = 0; v < vectors; ++v) {
    for (long c = 0; c < obj.in_chans(0); ++c)
      for (long i = 0; i < 64; ++i) obj.in(0, static_cast<int>(c))[i] = tone(static_cast<int>(c), static_cast<size_t>(v * 64 + i), 0.9);
    obj.run();
  }
}

TEST(McsKyCompView, MeterFollowsTheGainEveryFortyMillisecondsFromTheAudioThread) {
  auto obj = make("mcs.ky.comp~ @thresh -30 @ratio 4");
  tavik::Host::get().pump();  // the deferred attach
  tavik::Host::get().clear_log();
  obj->send("meter 1");
  auto panel = obj->messages();
  ASSERT_EQ(panel.size(), 4u);
  EXPECT_EQ(panel[0].text(), "meter shape 1");
  EXPECT_EQ(panel[1].text(), "meter border 3");
  EXPECT_EQ(panel[2].text(), "meter bordercolor 0. 0. 0. 1.");
  EXPECT_EQ(panel[3].text(), "meter bgcolor 0. 0. 0. 1.");
  EXPECT_EQ(panel[3].thread, tavik::Thread::main);

  obj->dsp_start(48000, 64, {2, 0});
  tavik::Host::get().clear_log();
  run_loud(*obj, 90);  // 5760 samples: three updates of 1920
  auto msgs = obj->messages();
  ASSERT_EQ(msgs.size(), 3u);
  const auto colours = obj->box_colors();
  for (size_t k = 0; k < msgs.size(); ++k) {
    EXPECT_EQ(msgs[k].thread, tavik::Thread::audio);
    EXPECT_EQ(msgs[k].selector, "meter");
    ASSERT_EQ(msgs[k].atoms.size(), 5u);
    // Compressing hard: the sent colour is red with a green part below 1.
    EXPECT_EQ(atom_getfloat(&msgs[k].atoms[1]), 1.0);
    EXPECT_LT(atom_getfloat(&msgs[k].atoms[2]), 1.0);
    const t_jrgba& box = colours[colours.size() - msgs.size() + k].color;
    EXPECT_EQ(box.red, atom_getfloat(&msgs[k].atoms[1]));
    EXPECT_EQ(colours[colours.size() - msgs.size() + k].thread, tavik::Thread::audio);
  }

  // A hidden view freezes the meter; shown again, it runs on.
  obj->set_visible(false);
  tavik::Host::get().clear_log();
  run_loud(*obj, 60);
  EXPECT_TRUE(obj->messages().empty());
  obj->set_visible(true);
  run_loud(*obj, 30);
  EXPECT_EQ(obj->messages().size(), 1u);

  // Off in a locked patcher: orange box and the patcher's background.
  obj->set_locked(true);
  tavik::Host::get().clear_log();
  obj->send("meter 0");
  ASSERT_EQ(obj->messages().size(), 1u);
  EXPECT_EQ(obj->messages()[0].text(), "meter bgcolor 1. 1. 1. 1.");
  EXPECT_EQ(obj->box_colors().back().color.red, 0.996);
}

TEST(McsKyCompView, ViewFreedThenIgnored) {
  auto obj = make("mcs.ky.comp~ @meter 1");
  tavik::Host::get().pump();
  obj->free_view();
  obj->set_visible(false);  // no view any more: nothing reaches the object
  obj->dsp_start(48000, 64, {1, 0});
  tavik::Host::get().clear_log();
  run_loud(*obj, 31);
  EXPECT_EQ(obj->messages().size(), 1u);  // still metering with its last "visible"
}

TEST(McsKyCompView, HelpTextsBannerAndChannelCounts) {
  auto obj = make("mcs.ky.comp~");
  expect_texts(*obj,
               {"(multi-channel signal) input", "(multi-channel signal) Key in", "(multi-channel signal) lim result",
                "dump Result"},
               "mcs.ky.comp~ -> V3.1.1 2022");
  EXPECT_EQ(obj->assist(1, 2), tavik::kAssistUnchanged);
  EXPECT_EQ(obj->assist(2, 7), tavik::kAssistUnchanged);
  // The host's "inputchanged" at each DSP start sizes the signal outlet.
  obj->dsp_start(48000, 64, {5, 3});
  EXPECT_EQ(obj->out_chans(0), 5);
  obj->dsp_start(96000, 64, {2, 1});
  EXPECT_EQ(obj->out_chans(0), 2);
  run_loud(*obj, 4);
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::isfinite(obj->out(0, c)[63]));
}

}  // namespace
