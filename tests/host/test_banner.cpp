/*
 * Loads the tavik package through the host harness and checks three things: it posts exactly one
 * console banner line, a second load posts nothing more, and creating a box of that name fails
 * with a "makes no object" error.
 */
#include <gtest/gtest.h>

#include "host/harness.h"

namespace {

TEST(Banner, LoadingPostsOneLineAndTheClassMakesNoObject) {
  tavik::Host& host = tavik::Host::get();
  host.clear_log();
  ASSERT_EQ(host.load("tavik"), "");
  auto lines = host.console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("***** tavik 1.3.2 *****", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[0].kind, standin::Event::post);

  // Loading again does not run ext_main again.
  EXPECT_EQ(host.load("tavik"), "");
  EXPECT_EQ(host.console().size(), 1u);

  std::string err;
  EXPECT_EQ(tavik::Object::create("tavik", &err), nullptr);
  EXPECT_NE(err.find("makes no object"), std::string::npos) << err;
}

}  // namespace
