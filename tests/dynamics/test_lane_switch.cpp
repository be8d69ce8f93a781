// TAVIK_LANES, which holds the lane dispatch at a narrower build for a whole
// process. The modules this binary loads read it as they load, through the
// same function as this binary's own copy does, so the classes' tests can
// hold each build to the models (the ctest entries lanes.two, lanes.avx2,
// lanes.avx512).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "dynamics/blocks/lanes.h"

namespace {

// This binary's pick as it loaded, before any test lowered it (an inline
// variable defined above is initialised first).
const lane_build widest_at_load = lanes_widest;

// A build the processor cannot run is not tested by running a narrower one
// in its place: with TAVIK_LANES naming it, every test is skipped, and says
// why.
class NamedBuildRuns : public testing::Environment {
 public:
  void SetUp() override {
    const char* setting = std::getenv("TAVIK_LANES");
    if (setting == nullptr) return;
    if (const auto build = lane_build_named(setting); build && !lanes_can_run(*build))
      GTEST_SKIP() << "TAVIK_LANES=" << setting << ": no such build of the lanes runs here; nothing tested";
  }
};
[[maybe_unused]] testing::Environment* const named_build_runs = testing::AddGlobalTestEnvironment(new NamedBuildRuns);

// TAVIK_LANES set to `value` (unset for nullptr) while it lives.
class LanesSetting {
 public:
  explicit LanesSetting(const char* value) {
    if (const char* was = std::getenv("TAVIK_LANES")) was_ = was;
    if (value) setenv("TAVIK_LANES", value, 1);
    else unsetenv("TAVIK_LANES");
  }
  ~LanesSetting() {
    if (was_) setenv("TAVIK_LANES", was_->c_str(), 1);
    else unsetenv("TAVIK_LANES");
  }
  LanesSetting(const LanesSetting&) = delete;
  LanesSetting& operator=(const LanesSetting&) = delete;

 private:
  std::optional<std::string> was_;
};

TEST(LaneSwitch, EachSettingHoldsThePickAtItsBuild) {
  const struct {
    const char* value;
    lane_build widest;
    bool said;  // on stderr
  } cases[] = {
      {nullptr, lane_build::avx512, false}, {"", lane_build::avx512, false},
      {"two", lane_build::plain, false},    {"avx2", lane_build::avx2, false},
      {"avx512", lane_build::avx512, false}, {"AVX2", lane_build::avx512, true},
      {"avx", lane_build::avx512, true},    {"two ", lane_build::avx512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const LanesSetting setting(c.value);
    testing::internal::CaptureStderr();
    const lane_build widest = lanes_widest_at_load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(widest, c.widest);
    if (c.said) EXPECT_NE(said.find(std::string("TAVIK_LANES=") + c.value + " is none of"), std::string::npos) << said;
    else EXPECT_EQ(said, "");
  }
}

// Run in the lanes.* entries, where it shows that the setting of the process
// reached the pick as it loaded.
TEST(LaneSwitch, TheProcessTookItsSettingAtLoad) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(widest_at_load, lanes_widest_at_load());
  testing::internal::GetCapturedStderr();
}

}  // namespace
