// The view link and the colour meter, driven through the stand-in by the
// built-in test class, as a patcher and the audio thread would drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dynamics/meter_test_class.h"

namespace {

using standin::Thread;

constexpr t_jrgba kOrange{0.996, 0.573, 0.0, 1.0};
constexpr t_jrgba kBlack{0.0, 0.0, 0.0, 1.0};
// 40 ms at this rate is one vector of 64 samples: one meter update per run().
constexpr double kOneVectorRate = 1600;

t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}

void expect_rgba(const t_jrgba& got, const t_jrgba& want, const std::string& where) {
  EXPECT_EQ(got.red, want.red) << where;
  EXPECT_EQ(got.green, want.green) << where;
  EXPECT_EQ(got.blue, want.blue) << where;
  EXPECT_EQ(got.alpha, want.alpha) << where;
}

std::vector<std::string> texts(const std::vector<tavik::Message>& ms, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < ms.size(); ++i) out.push_back(ms[i].text());
  return out;
}

class ViewMeter : public ::testing::Test {
 protected:
  void SetUp() override {
    meter_test::register_class();
    tavik::Host::get().clear_log();
  }
  void TearDown() override { tavik::Host::get().set_thread(Thread::main); }

  std::unique_ptr<tavik::Object> make(const std::string& text, const tavik::PatcherOptions& o = {}) {
    std::string err;
    auto obj = tavik::Object::create(text, &err, o);
    EXPECT_TRUE(obj) << err;
    return obj;
  }
  static view_meter_state& vm(tavik::Object& obj) { return obj.as<meter_test::object>()->vm; }
  // The metered gain for the next perform call.
  static void gain(tavik::Object& obj, double g, long n = 64) {
    double* in = obj.in(0, 0);
    for (long i = 0; i < n; ++i) in[i] = g;
  }
};

TEST_F(ViewMeter, ColourLawsSetTheBoxAndTheMeterMessage) {
  const double L = std::pow(10.0, -3.075);  // the gate's default linear threshold
  struct Case {
    long law;
    double g;
    t_jrgba box;          // blue is never written
    double sent_green;    // atom 2; atom 3 stays 0 and atom 4 is 1 under every law
  } cases[] = {
      // Compressor: an idle compressor is transparent and sends black.
      {0, 1.0, {0.0, 1.0, 0.0, 0.0}, 0.0},
      {0, 0.9, {2 * (1 - 0.9), 1.0, 0.0, 5 * (1 - 0.9)}, 1.0 * (5 * (1 - 0.9))},
      {0, 0.75, {0.5, 1.0, 0.0, 1.0}, 1.0},
      {0, 0.6, {2 * (1 - 0.6), 1.0, 0.0, 1.0}, 1.0},
      {0, 0.5, {1.0, 2 * std::pow(0.5, 1.5), 0.0, 1.0}, 2 * std::pow(0.5, 1.5)},
      {0, 0.25, {1.0, 0.25, 0.0, 1.0}, 0.25},
      {0, 0.0, {1.0, 0.0, 0.0, 1.0}, 0.0},
      // Expander: green below unity, green to red over gains 1 to 10.
      {1, 0.25, {0.0, 0.5, 0.0, 1.0}, 0.5},
      {1, 1.0, {0.0, 1.0, 0.0, 1.0}, 1.0},
      {1, 5.5, {0.5, 0.5, 0.0, 1.0}, 0.5},
      {1, 10.0, {1.0, 0.0, 0.0, 1.0}, 0.0},
      {1, 14.0, {1.0, 0.0, 0.0, 1.0}, 0.0},
      // Gate: L - 1 is negative, so a gain above 1 clips to red 0, green 1.
      {2, 0.25, {0.0, 0.5, 0.0, 1.0}, 0.5},
      {2, 1.0, {0.0, 1.0, 0.0, 1.0}, 1.0},
      {2, 1.5, {0.0, 1.0, 0.0, 1.0}, 1.0},
      {2, 0.0, {0.0, 0.0, 0.0, 1.0}, 0.0},
  };
  for (const Case& c : cases) {
    std::string where = "law " + std::to_string(c.law) + " g " + std::to_string(c.g);
    // The log is keyed by the instance's address, which a new object may reuse.
    tavik::Host::get().clear_log();
    auto obj = make("test.meter~ @meter 1 @law " + std::to_string(c.law));
    obj->set("thresh_lin", {fl(L)});
    tavik::Host::get().pump();
    obj->dsp_start(kOneVectorRate, 64);
    gain(*obj, c.g);
    obj->run();
    auto colors = obj->box_colors();
    ASSERT_EQ(colors.size(), 3u) << where;  // orange, black, the update
    expect_rgba(colors.back().color, c.box, where);
    EXPECT_EQ(colors.back().thread, Thread::audio) << where;
    auto ms = obj->messages();
    ASSERT_EQ(ms.size(), 5u) << where;  // four panel messages, one update
    const tavik::Message& m = ms.back();
    EXPECT_EQ(m.selector, "meter") << where;
    EXPECT_EQ(m.outlet, 1) << where;
    EXPECT_EQ(m.thread, Thread::audio) << where;
    ASSERT_EQ(m.atoms.size(), 5u) << where;
    EXPECT_EQ(atom_getsym(&m.atoms[0]), gensym("bgcolor")) << where;
    for (int k = 1; k < 5; ++k) EXPECT_EQ(m.atoms[k].a_type, A_FLOAT) << where << " atom " << k;
    EXPECT_EQ(atom_getfloat(&m.atoms[1]), c.box.red) << where;
    EXPECT_EQ(atom_getfloat(&m.atoms[2]), c.sent_green) << where;
    EXPECT_EQ(atom_getfloat(&m.atoms[3]), 0.0) << where;
    EXPECT_EQ(atom_getfloat(&m.atoms[4]), 1.0) << where;
  }
}

TEST(ColourLaws, LeaveBlueAndTheUntouchedAlphaAlone) {
  t_jrgba c{0.9, 0.9, 0.3, 0.4};
  colour_expander(&c, 5.5);
  expect_rgba(c, {0.5, 0.5, 0.3, 0.4}, "expander above unity");
  colour_gate(&c, 2.0, std::pow(10.0, -3.075));
  expect_rgba(c, {0.0, 1.0, 0.3, 0.4}, "gate above unity");
  colour_compressor(&c, 0.9);
  expect_rgba(c, {2 * (1 - 0.9), 1.0, 0.3, 5 * (1 - 0.9)}, "compressor upper branch");
  colour_expander(&c, 0.25);
  expect_rgba(c, {0.0, 0.5, 0.3, 1.0}, "expander lower branch");

  // A bypassed compressor stage of the expander-compressors shows black in
  // the lower branch and is unchanged above it.
  colour_compressor(&c, 0.0, true);
  expect_rgba(c, {0.0, 0.0, 0.3, 1.0}, "bypassed, lower");
  colour_compressor(&c, 0.75, true);
  expect_rgba(c, {0.5, 1.0, 0.3, 1.0}, "bypassed, upper");
}

TEST_F(ViewMeter, MeterOnAndOffInOrderWithTheirThreads) {
  auto obj = make("test.meter~");
  tavik::Host& host = tavik::Host::get();
  host.pump();
  host.set_thread(Thread::scheduler);
  obj->send("meter 1");
  host.set_thread(Thread::main);

  auto ms = obj->messages();
  EXPECT_EQ(texts(ms), (std::vector<std::string>{"meter shape 1", "meter border 3", "meter bordercolor 0. 0. 0. 1.",
                                                 "meter bgcolor 0. 0. 0. 1."}));
  EXPECT_EQ(ms[0].atoms[1].a_type, A_LONG);
  for (auto& m : ms) {
    EXPECT_EQ(m.thread, Thread::scheduler);
    EXPECT_EQ(m.outlet, 1);
  }

  obj->dsp_start(kOneVectorRate, 64);
  gain(*obj, 0.5);
  obj->run();
  obj->send("meter 0");  // unlocked: the box turns orange and nothing is sent

  ms = obj->messages();
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[4].thread, Thread::audio);
  auto colors = obj->box_colors();
  ASSERT_EQ(colors.size(), 4u);
  expect_rgba(colors[0].color, kOrange, "creation");
  EXPECT_EQ(colors[0].thread, Thread::main);
  expect_rgba(colors[1].color, kBlack, "meter on");
  EXPECT_EQ(colors[1].thread, Thread::scheduler);
  expect_rgba(colors[2].color, {1.0, 2 * std::pow(0.5, 1.5), 0.0, 1.0}, "update");
  EXPECT_EQ(colors[2].thread, Thread::audio);
  expect_rgba(colors[3].color, kOrange, "meter off");
  EXPECT_EQ(colors[3].thread, Thread::main);

  // Meter off: no more updates.
  obj->run();
  EXPECT_EQ(obj->messages().size(), 5u);
  EXPECT_EQ(obj->box_colors().size(), 4u);
}

TEST_F(ViewMeter, MeterOffInALockedPatcherPaintsThePanelWithTheBackground) {
  tavik::PatcherOptions locked{.locked = true, .bgcolor = {0.1, 0.2, 0.3, 0.4}};
  // A creation argument runs the setter before the attach: not locked yet.
  auto obj = make("test.meter~ @meter 1", locked);
  obj->send("meter 0");
  EXPECT_EQ(obj->messages().size(), 4u);

  tavik::Host::get().pump();
  EXPECT_EQ(vm(*obj).locked, 1);
  obj->send("meter 0");
  auto ms = obj->messages();
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[4].text(), "meter bgcolor 0.1 0.2 0.3 0.4");

  obj->set_bgcolor({0.5, 0.25, 0.125, 1.0});
  obj->send("meter 0");
  EXPECT_EQ(obj->messages().back().text(), "meter bgcolor 0.5 0.25 0.125 1.");

  obj->set_locked(false);
  obj->send("meter 0");
  EXPECT_EQ(obj->messages().size(), 6u);
}

TEST_F(ViewMeter, TwoMetersGetEveryPanelMessageTwice) {
  auto obj = make("test.meter~ @twin 1", {.locked = true});
  tavik::Host::get().pump();
  obj->send("meter 1");
  obj->send("meter 0");
  EXPECT_EQ(texts(obj->messages()),
            (std::vector<std::string>{"emeter shape 1", "cmeter shape 1", "emeter border 3", "cmeter border 3",
                                      "emeter bordercolor 0. 0. 0. 1.", "cmeter bordercolor 0. 0. 0. 1.",
                                      "emeter bgcolor 0. 0. 0. 1.", "cmeter bgcolor 0. 0. 0. 1.",
                                      "emeter bgcolor 1. 1. 1. 1.", "cmeter bgcolor 1. 1. 1. 1."}));
}

TEST_F(ViewMeter, SetterTakesTheLowEightBitsAndIgnoresAnEmptyList) {
  auto obj = make("test.meter~");
  tavik::Host::get().pump();
  obj->send("meter");  // no atoms: nothing changes
  EXPECT_EQ(obj->messages().size(), 0u);
  EXPECT_EQ(obj->box_colors().size(), 1u);

  struct Case {
    const char* msg;
    char meter;
  } cases[] = {{"meter 257", 1}, {"meter 256", 0}, {"meter 2.9", 2}, {"meter 0.5", 0}, {"meter -1", -1}};
  for (auto& c : cases) {
    obj->send(c.msg);
    EXPECT_EQ(vm(*obj).meter, c.meter) << c.msg;
    expect_rgba(obj->box_colors().back().color, c.meter ? kBlack : kOrange, c.msg);
  }
}

TEST_F(ViewMeter, HiddenViewFreezesTheMeter) {
  auto obj = make("test.meter~ @meter 1");
  tavik::Host::get().pump();
  obj->dsp_start(kOneVectorRate, 64);
  gain(*obj, 0.25);
  obj->run(32);
  EXPECT_EQ(vm(*obj).meter_count, 32);

  obj->set_visible(false);
  EXPECT_EQ(vm(*obj).visible, 0);
  for (int k = 0; k < 4; ++k) obj->run();
  EXPECT_EQ(vm(*obj).meter_count, 32);
  EXPECT_EQ(obj->messages().size(), 4u);
  expect_rgba(obj->box_colors().back().color, kBlack, "no update yet");

  obj->set_visible(true);
  obj->run(31);
  EXPECT_EQ(obj->messages().size(), 4u);
  obj->run(1);
  EXPECT_EQ(obj->messages().size(), 5u);
  EXPECT_EQ(vm(*obj).meter_count, 0);
}

TEST_F(ViewMeter, PeriodFollowsTheSampleRateAndTheCountRunsOn) {
  auto obj = make("test.meter~ @meter 1");
  tavik::Host::get().pump();
  obj->dsp_start(48000, 64);
  EXPECT_EQ(vm(*obj).meter_period, 1920);
  gain(*obj, 1.0);
  for (int k = 0; k < 29; ++k) obj->run();
  EXPECT_EQ(obj->messages().size(), 4u);
  obj->run();  // sample 1920
  EXPECT_EQ(obj->messages().size(), 5u);

  obj->dsp_start(47999, 64);
  EXPECT_EQ(vm(*obj).meter_period, 1919);  // 1919.96, truncated
  obj->dsp_start(96000, 64);
  EXPECT_EQ(vm(*obj).meter_period, 3840);
  gain(*obj, 1.0);
  for (int k = 0; k < 40; ++k) obj->run();
  EXPECT_EQ(vm(*obj).meter_count, 2560);
  EXPECT_EQ(obj->messages().size(), 5u);

  // A drop of the rate leaves the running count above the new period: the
  // next metered sample updates and restarts the count.
  obj->dsp_start(48000, 64);
  EXPECT_EQ(vm(*obj).meter_count, 2560);
  obj->run(1);
  EXPECT_EQ(obj->messages().size(), 6u);
  EXPECT_EQ(vm(*obj).meter_count, 0);
}

TEST_F(ViewMeter, NotifyFollowsTheViewUntilItIsFreed) {
  auto obj = make("test.meter~");
  auto& v = vm(*obj);
  EXPECT_EQ(v.view, nullptr);  // the attach waits for the low-priority queue
  tavik::Host::get().pump();
  ASSERT_NE(v.view, nullptr);
  auto* view = dynamic_cast<standin::View*>(standin::object_of(v.view));
  ASSERT_NE(view, nullptr);

  obj->set_locked(true);
  obj->set_visible(false);
  obj->set_bgcolor({0.25, 0.5, 0.75, 1.0});
  EXPECT_EQ(v.locked, 1);
  EXPECT_EQ(v.visible, 0);
  expect_rgba(v.bgcolor, {0.25, 0.5, 0.75, 1.0}, "bgcolor");

  // Another attribute of the view, and the same attribute from another view,
  // change nothing.
  view->visible = 1;
  standin::notify_view(view, gensym("attr_modified"), gensym("zoom"));
  EXPECT_EQ(v.visible, 0);
  standin::View other;
  object_attach_byptr_register(obj->rec(), &other.header, gensym("nobox"));
  standin::notify_view(&other, gensym("attr_modified"), gensym("visible"));
  EXPECT_EQ(v.visible, 0);
  standin::notify_view(view, gensym("attr_modified"), gensym("visible"));
  EXPECT_EQ(v.visible, 1);
  object_detach_byptr(obj->rec(), &other.header);

  // "free": detached, view cleared; what the view said last stays.
  t_object* old = v.view;
  obj->free_view();
  EXPECT_EQ(v.view, nullptr);
  EXPECT_EQ(v.locked, 1);
  EXPECT_EQ(v.visible, 1);

  // A late notification from the old view is ignored, and so is a second "free".
  standin::AttrName late;
  late.name = gensym("visible");
  auto* x = obj->as<meter_test::object>();
  EXPECT_EQ(meter_test::notify(x, gensym("nobox"), gensym("attr_modified"), old, &late.header), MAX_ERR_NONE);
  EXPECT_EQ(v.visible, 1);
  EXPECT_EQ(meter_test::notify(x, gensym("nobox"), gensym("free"), &other.header, nullptr), MAX_ERR_NONE);
  EXPECT_EQ(v.view, nullptr);
  obj.reset();  // the destructor has nothing to detach
}

TEST_F(ViewMeter, PatcherWithoutAViewIsNotFollowed) {
  tavik::PatcherOptions never_opened{.view_open = false, .bgcolor = {0.2, 0.3, 0.4, 1.0}};
  auto obj = make("test.meter~ @meter 1", never_opened);
  tavik::Host::get().pump();
  auto& v = vm(*obj);
  EXPECT_EQ(v.view, nullptr);
  EXPECT_EQ(v.locked, 0);
  EXPECT_EQ(v.visible, 1);
  expect_rgba(v.bgcolor, {0.2, 0.3, 0.4, 1.0}, "the patcher's background is still read");

  // The meter still runs: nothing says the box is hidden.
  obj->dsp_start(kOneVectorRate, 64);
  gain(*obj, 0.75);
  obj->run();
  ASSERT_EQ(obj->messages().size(), 5u);
  EXPECT_EQ(obj->messages().back().text(), "meter bgcolor 0.5 1. 0. 1.");
  obj->send("meter 0");
  EXPECT_EQ(obj->messages().size(), 5u);

  auto* x = obj->as<meter_test::object>();
  standin::View someone;
  EXPECT_EQ(meter_test::notify(x, gensym("nobox"), gensym("free"), &someone.header, nullptr), MAX_ERR_NONE);
  EXPECT_EQ(v.view, nullptr);
  obj.reset();
}

TEST_F(ViewMeter, BackgroundReportWhileTheMeterIsOff) {
  auto plain = make("test.meter~");
  auto lim = make("test.meter~ @limstep 1");
  tavik::Host::get().pump();
  plain->set_bgcolor({0.5, 0.5, 0.5, 1.0});
  EXPECT_EQ(plain->messages().size(), 0u);

  lim->set_bgcolor({0.5, 0.25, 0.0, 1.0});  // unlocked, meter off: reported
  EXPECT_EQ(texts(lim->messages()), (std::vector<std::string>{"meter bgcolor 0.5 0.25 0. 1."}));
  EXPECT_EQ(lim->messages()[0].thread, Thread::main);
  lim->send("meter 1");
  lim->set_bgcolor({0.0, 0.0, 1.0, 1.0});  // meter on: nothing
  EXPECT_EQ(lim->messages().size(), 5u);
}

}  // namespace
