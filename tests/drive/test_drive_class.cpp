// The two drive classes as a patcher sees them: attributes, the parameter
// dump and its name, texts, channel counts, and what DSP start keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drive_checks.h"
#include "dynamics/family/checks.h"

namespace {

using namespace drive_checks;

// Both classes must show the same seven attributes in this order, each saved and labelled; only
// the last two, engine and bypass, also carry a style.
TEST(DriveClass, AttributesInOrderAllSaved) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    SCOPED_TRACE(cls);
    auto obj = make(cls);
    const auto& attrs = obj->instance()->cls->attrs;
    const char* names[] = {"input", "drive", "warmth", "mix", "output", "engine", "bypass"};
    const char* labels[] = {"input gain", "% harmonics", "low frequencies", "dry/wet", "output gain", "engine", "bypass"};
    ASSERT_EQ(attrs.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
      const standin::Attr& a = *attrs[k];
      EXPECT_STREQ(a.name->s_name, names[k]);
      // The order property counts down from zero, so input carries 0, drive -1 and bypass -6.
      EXPECT_EQ(atom_getlong(&a.find("order")->value[0]), -static_cast<long>(k));
      EXPECT_TRUE(a.find("save"));
      EXPECT_STREQ(atom_getsym(&a.find("label")->value[0])->s_name, labels[k]);
      EXPECT_EQ(a.find("style") != nullptr, k >= 5);
    }
    // These defaults match the model's Settings defaults, which the signal tests rely on when a
    // box gives no arguments.
    EXPECT_EQ(obj->get_float("drive"), 1.0);
    EXPECT_EQ(obj->get_float("mix"), 100.0);
    EXPECT_EQ(obj->get_long("engine"), 0);
  }
}

TEST(DriveClass, DumpsNameAndSet) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    SCOPED_TRACE(cls);
    auto obj = make(std::string(cls) + " my");
    // Only the five continuous laws are dumped; engine and bypass never appear in a dump row.
    family::expect_dumps(*obj, 5, "dump input 0. , drive 1. , warmth 0. , mix 100. , output 0. ,");
    obj->send("maxdump");
    EXPECT_EQ(obj->messages().back().text(),
              "dump ; my input 0. ; my drive 1. ; my warmth 0. ; my mix 100. ; my output 0.");
    EXPECT_STREQ(atom_getsym(&obj->messages().back().atoms[0])->s_name, ";\n");
    // The dump leaves by outlet 1, the one the class texts call the dump outlet.
    EXPECT_EQ(obj->messages().back().outlet, 1);
    obj->send("set other");
    obj->send("maxdump");
    // Each row is four atoms, a separator, the name, the attribute and its value, so the names sit
    // at atoms 1, 5, 9 and so on.
    const auto rows = obj->messages().back().atoms;
    for (size_t k = 1; k < rows.size(); k += 4) EXPECT_STREQ(atom_getsym(&rows[k])->s_name, "other");
    // The name is used only by the dump and is never given to the box as its scripting name.
    EXPECT_EQ(obj->varname(), "");  // the box is never named

    auto plain = make(cls);
    plain->send("maxdump");
    // With no argument the name falls back to "$1".
    EXPECT_STREQ(atom_getsym(&plain->messages().back().atoms[1])->s_name, "$1");

    // An attribute word as the first argument is the dump name too.
    auto attr_first = make(std::string(cls) + " @drive 20");
    attr_first->send("maxdump");
    // An attribute word is still taken as the name while it also sets its attribute, which asks
    // for a refill that no vector has served yet.
    EXPECT_STREQ(atom_getsym(&attr_first->messages().back().atoms[1])->s_name, "@drive");
    EXPECT_EQ(attr_first->get_float("drive"), 20.0);
    EXPECT_EQ(rec(*attr_first)->table_rebuild, 1);

    obj->set("drive", {fl(150)});
    EXPECT_EQ(obj->get_float("drive"), 100.0);
    obj->send("listdump");
    EXPECT_NE(obj->messages().back().text().find("drive 100."), std::string::npos);
    // drive_drive clamps 150 to 100 on its own, so the law holds even without the host's attribute
    // limits.
    drive_drive(rec(*obj), 150);  // the law without the host's clip
    EXPECT_EQ(rec(*obj)->drive, 100.0);
  }
}

TEST(DriveClass, TextsAndChannelMethods) {
  auto mc = make("mcs.ky.drive~");
  family::expect_texts(*mc, {"(multi-channel signal) input", tavik::kAssistUnchanged, "(multi-channel signal) output",
                             "dump Result"},
                       "mcs.ky.drive~ -> V1.31 2022");
  auto inputchanged =
      reinterpret_cast<long (*)(t_object*, long, long)>(mc->instance()->cls->find_method("inputchanged")->fn);
  auto outputs =
      reinterpret_cast<long (*)(t_object*, long)>(mc->instance()->cls->find_method("multichanneloutputs")->fn);
  EXPECT_EQ(outputs(mc->rec(), 0), 2);
  // inputchanged returns 1 when the channel count changes and 0 when it stays the same;
  // multichanneloutputs reports 2 until it is told otherwise.
  EXPECT_EQ(inputchanged(mc->rec(), 0, 6), 1);
  EXPECT_EQ(outputs(mc->rec(), 0), 6);
  EXPECT_EQ(inputchanged(mc->rec(), 0, 6), 0);

  auto one = make("ky.drive~");
  family::expect_texts(*one, {"(signal) input", tavik::kAssistUnchanged, "(signal) output", "dump out"},
                       "ky.drive~ -> V1.3.1 2022");
  EXPECT_FALSE(one->instance()->cls->find_method("multichanneloutputs"));
  EXPECT_FALSE(one->instance()->cls->find_method("inputchanged"));
}

// mcs.ky.drive~ starts every DSP start from silent sections; ky.drive~ keeps
// their ringing. Both redesign the sections for a new rate and keep the table.
TEST(DriveClass, DspStartClearsOrKeepsTheMemory) {
  for (const char* cls : {"ky.drive~", "mcs.ky.drive~"}) {
    SCOPED_TRACE(cls);
    const bool keeps = std::string(cls) == "ky.drive~";
    auto obj = make(std::string(cls) + " @warmth 12 @drive 50");
    obj->dsp_start(48000, 64, {1});
    // An impulse at frame 0 leaves the three sections ringing, so their memory is not zero when
    // the second DSP start comes.
    for (int j = 0; j < 64; ++j) obj->in(0, 0)[j] = j == 0 ? 1.0 : 0.0;
    obj->run();
    double mem[6];
    std::memcpy(mem, rec(*obj)->filter_state, sizeof mem);
    const int32_t pos = rec(*obj)->table_pos;
    obj->dsp_start(44100, 64, {1});
    const drive_object* x = rec(*obj);
    double zero[6] = {};
    EXPECT_EQ(0, std::memcmp(x->filter_state, keeps ? mem : zero, sizeof mem));
    EXPECT_EQ(x->sr, 44100.0);
    // DSP start must not restart or move the table refill.
    EXPECT_EQ(x->table_pos, pos);
    biquad_coeffs want[3];
    // The shelf gain is read back from the object because drive sets it: at drive 50 it is
    // 0.20202·(1 - 50), about -9.9 dB.
    BiqQ(44100, &want[0], 7, 8000, 0.7, x->FilterParam[0].gain_db);
    BiqQ(44100, &want[1], 6, 150, 0.7, 12);
    BiqQ(44100, &want[2], 2, 20, 0.7, 0);
    EXPECT_EQ(0, std::memcmp(x->FilterCoeff, want, sizeof want));
    // The ringing: silence in, and what comes out is the memory's.
    for (int j = 0; j < 64; ++j) obj->in(0, 0)[j] = 0.0;
    obj->run();
    // At mix 100 the dry weight is exactly 0, so any output from silence can only come from the
    // section memory.
    EXPECT_EQ(obj->out(0, 0)[0] != 0.0, keeps);
  }
}

}  // namespace
