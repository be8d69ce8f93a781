// "version", "assist" and the channel counts, through the stand-in where a
// host would call them, directly where only the form matters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dynamics/meter_test_class.h"

namespace {

class HostMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    meter_test::register_class();
    tavik::Host::get().clear_log();
    meter_test::inputchanged_results.clear();
  }
  std::unique_ptr<tavik::Object> make(const std::string& text) {
    std::string err;
    auto obj = tavik::Object::create(text, &err);
    EXPECT_TRUE(obj) << err;
    return obj;
  }
};

TEST_F(HostMethods, VersionPostsTheBannerAndNoticeOnOneLineOnlyWhenAsked) {
  auto obj = make("test.meter~");
  tavik::Host::get().pump();
  EXPECT_TRUE(obj->console().empty());  // nothing at load or creation
  obj->send("version");
  auto lines = obj->console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, standin::Event::post);
  EXPECT_EQ(lines[0].thread, standin::Thread::main);
  EXPECT_EQ(lines[0].text, std::string("mcs.ky.comp~ -> V3.1.1 2022 ") + kMakersNotice);
}

TEST_F(HostMethods, AssistGivesTheTextOfTheInletOrOutletAsked) {
  auto obj = make("test.meter~");
  struct Case {
    long kind, index;
    std::string text;
  } cases[] = {
      {1, 0, "(multi-channel signal) input"},
      {1, 1, "(multi-channel signal) Key in"},
      {2, 0, "(multi-channel signal) lim result"},
      {2, 1, "dump Result"},
      {0, 1, "dump Result"},  // any kind but 1 is an outlet
      {1, 2, tavik::kAssistUnchanged},
      {2, -1, tavik::kAssistUnchanged},
      {2, 1L << 40, tavik::kAssistUnchanged},
  };
  for (auto& c : cases)
    EXPECT_EQ(obj->assist(c.kind, c.index), c.text) << c.kind << " " << c.index;
}

TEST(Assist, MissingInletLeavesTheBufferUntouched) {
  const assist_texts komp = {{"(multi-channel signal) input", nullptr},
                             {"(multi-channel signal) output", "dump Result"}};
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s", tavik::kAssistUnchanged);
  dyn_assist(&komp, 1, 1, buf);
  EXPECT_STREQ(buf, tavik::kAssistUnchanged);
  dyn_assist(&komp, 2, 1, buf);
  EXPECT_STREQ(buf, "dump Result");
}

TEST_F(HostMethods, ChannelCountsFollowInputchangedAndTheDspStart) {
  auto obj = make("test.meter~");
  auto& counts = obj->as<meter_test::object>()->counts;
  // Before any "inputchanged" the outlet carries the two channels of creation.
  EXPECT_EQ(counts.in_chans[0], 2);
  EXPECT_EQ(counts.in_chans[1], 0);
  EXPECT_EQ(channel_counts_outputs(&counts, 0), 2);

  // Two channels, key unconnected (one silent channel): only the key changed.
  obj->dsp_start(48000, 64, {2, 0});
  EXPECT_EQ(meter_test::inputchanged_results, (std::vector<long>{0, 1}));
  EXPECT_EQ(counts.in_chans[1], 1);
  EXPECT_EQ(counts.numinputchannels, 2);
  EXPECT_EQ(obj->out_chans(0), 2);

  // Four channels and a two-channel key: both changed; the outlet follows inlet 0.
  meter_test::inputchanged_results.clear();
  obj->dsp_start(48000, 64, {4, 2});
  EXPECT_EQ(meter_test::inputchanged_results, (std::vector<long>{1, 1}));
  EXPECT_EQ(counts.numinputchannels, 4);
  EXPECT_EQ(obj->out_chans(0), 4);
  for (long outlet : {0L, 1L, 7L}) EXPECT_EQ(channel_counts_outputs(&counts, outlet), 4);

  // The same counts again: nothing to restart.
  meter_test::inputchanged_results.clear();
  obj->dsp_start(48000, 64, {4, 2});
  EXPECT_EQ(meter_test::inputchanged_results, (std::vector<long>{0, 0}));
}

TEST(ChannelCounts, InputchangedForms) {
  channel_counts c{};
  channel_counts_new(&c);

  // Two-inlet form: each inlet its own count; an index past the two inlets is
  // refused rather than written past them.
  EXPECT_EQ(channel_counts_changed2(&c, 1, 3), 1);
  EXPECT_EQ(channel_counts_changed2(&c, 1, 3), 0);
  EXPECT_EQ(c.in_chans[0], 2);
  EXPECT_EQ(channel_counts_changed2(&c, 0, 2), 0);
  EXPECT_EQ(channel_counts_changed2(&c, 2, 5), 0);
  EXPECT_EQ(channel_counts_changed2(&c, -1, 5), 0);
  EXPECT_EQ(c.in_chans[0], 2);
  EXPECT_EQ(c.in_chans[1], 3);

  // One-inlet form: any index changes the main inlet.
  channel_counts_new(&c);
  EXPECT_EQ(channel_counts_changed1(&c, 1, 6), 1);
  EXPECT_EQ(c.in_chans[0], 6);
  EXPECT_EQ(c.in_chans[1], 0);
  EXPECT_EQ(channel_counts_changed1(&c, 0, 6), 0);
  EXPECT_EQ(channel_counts_changed1(&c, 5, 1), 1);
  EXPECT_EQ(channel_counts_outputs(&c, 0), 1);
}

}  // namespace
