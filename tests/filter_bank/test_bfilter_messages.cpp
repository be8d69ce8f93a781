// The filter bank's message side as a patcher uses it: creation counts and
// presets, the dump list and the kinds of its atoms, the single-parameter
// clamps and refusals, the lists, the mode switch and its hints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "filter_bank/bfilter.h"
#include "filter_bank/bank_checks.h"

namespace {

using namespace bank;
using tavik::Host;

constexpr const char* kClasses[] = {"mcs.ky.bfilter~", "ky.bfilter~"};

// The table's rule, row by row: the whole part of a number counts (2.9 gives 2), a whole part of 0
// and a word give 1, anything above 48 and the negative integer -3 give 48, and an @filters
// attribute wins over the plain argument.
TEST(BfilterCreation, CountFromTheFirstArgument) {
  const struct {
    const char* args;
    long n;
  } cases[] = {
      {"", 1},     {"12", 12},     {"0", 1},     {"60", 48},   {"-3", 48},         {"2.9", 2},
      {"0.7", 1},  {"-0.5", 1},    {"48", 48},   {"1e30", 48}, {"-1e300", 48},     {"9223372036854775807", 48},
      {"foo", 1},  {"@filters 3", 3}, {"5 @filters 7", 7},
  };
  for (const char* cls : kClasses)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cls) + " " + c.args);
      auto obj = make(std::string(cls) + " " + c.args);
      // The record's field and the attribute getter must agree, so the getter reads the count the
      // bank runs with.
      EXPECT_EQ(rec(*obj)->filters, c.n);
      EXPECT_EQ(obj->get_long("filters"), c.n);
    }
  // A NaN argument is no count.
  t_atom nan = fl(std::numeric_limits<double>::quiet_NaN());
  // No row of box text carries a NaN, so the argument parser is called directly with one float
  // atom holding one.
  EXPECT_EQ(bfilter_count_arg(1, &nan), 1);
}

TEST(BfilterCreation, PresetsByCount) {
  auto twelve = make("ky.bfilter~ 12");
  // With 12 filters each row is a type 5 section at 100 Hz times its 1-based index, from 100 Hz at
  // row 0 to 1200 Hz at row 11, all with Q 5 and 0 dB.
  for (long i = 0; i < 12; ++i) {
    const biquad_params& p = param(*twelve, i);
    EXPECT_EQ(p.type, 5);
    EXPECT_EQ(p.freq, 100.0 * static_cast<double>(i + 1));
    EXPECT_EQ(p.q, 5);
    EXPECT_EQ(p.gain_db, 0);
    EXPECT_EQ(p.saved_type, 5);
    // No DSP start has run, so each section must equal the designer's output at 48000 Hz from the
    // row's own values.
    expect_same(sections(*twelve)[i], designed(48000, 5, p.freq, 5, 0));
  }
  auto eight = make("mcs.ky.bfilter~ 8");
  const double hq = 0.7071067811865475;
  // Columns are type, frequency, Q and the bypass slot; gain is 0 in every row, as the design call
  // below assumes.
  const double want[8][4] = {{2, 50, hq, 1},   {6, 200, 1, 0},   {5, 400, 3, 0},  {5, 800, 3, 0},
                             {5, 1600, 3, 0},  {5, 3700, 3, 0},  {7, 8000, 1, 0}, {1, 18000, hq, 1}};
  for (long i = 0; i < 8; ++i) {
    const biquad_params& p = param(*eight, i);
    EXPECT_EQ(p.type, want[i][0]);
    EXPECT_EQ(p.freq, want[i][1]);
    EXPECT_EQ(p.q, want[i][2]);
    EXPECT_EQ(p.bypass, want[i][3]);
    // Rows that read bypass 1 stay active: the section comes from the type.
    expect_same(sections(*eight)[i], designed(48000, static_cast<std::int16_t>(want[i][0]), want[i][1], want[i][2], 0));
  }
}

TEST(BfilterDump, FirstDumpAndTheKindsOfItsAtoms) {
  for (const char* cls : kClasses) {
    auto obj = make(cls);
    obj->send("dump");
    const auto m = obj->messages();
    ASSERT_EQ(m.size(), 1u);
    // The dump leaves through the second outlet, the one the assist texts at the end call the dump
    // outlet.
    EXPECT_EQ(m[0].outlet, 1);
    // After the "dump" symbol come the count and then, per filter, type, frequency, Q, gain and
    // bypass; a fresh one-filter bank holds a 1000 Hz peak.
    EXPECT_EQ(m[0].text(), "list dump 1 5 1000. 3. 0. 0");
    // Count, type and bypass go out as integer atoms and the three continuous values as floats,
    // which is why the text shows "1000." but "5".
    const short kinds[] = {A_SYM, A_LONG, A_LONG, A_FLOAT, A_FLOAT, A_FLOAT, A_LONG};
    ASSERT_EQ(m[0].atoms.size(), std::size(kinds));
    for (size_t k = 0; k < std::size(kinds); ++k) EXPECT_EQ(m[0].atoms[k].a_type, kinds[k]) << k;
  }
}

// Each case: one message on a 4-filter bank, the value stored in filter 1's
// record, and the dump slot it leaves (kind and value).
TEST(BfilterSingle, ClampsStoreAndDump) {
  // stored is the double kept in the record; dumped is what the dump atom reads back, which for
  // frequency and Q is the value rounded to single precision, e.g. 1234.567 stored exactly but
  // dumped as float(1234.567).
  const struct {
    const char* msg;
    int field;  // 0 type, 1 freq, 2 q, 3 gain, 4 bypass
    double stored;
    short kind;
    double dumped;
  } cases[] = {
      {"f 1 5", 1, 20, A_FLOAT, 20},
      {"f 1 30000.", 1, 20000, A_FLOAT, 20000},
      {"f 1 1234.567", 1, 1234.567, A_FLOAT, static_cast<float>(1234.567)},
      {"q 1 0", 2, 0.1, A_FLOAT, static_cast<float>(0.1)},
      {"q 1 1000", 2, 100, A_FLOAT, 100},
      {"t 1 12", 0, 10, A_LONG, 10},
      {"t 1 -3", 0, 0, A_LONG, 0},
      {"t 1 2.7", 0, 2.7, A_LONG, 2},
      {"b 1 0.5", 4, 0.5, A_LONG, 0},
      {"g 1 35", 3, 35, A_FLOAT, 35},
      {"g 1 -60", 3, -40, A_FLOAT, -40},
      {"g 1 40", 3, 40, A_FLOAT, 40},
      {"g 1 41", 3, 40, A_FLOAT, 40},  // one clamp: never below what 40 gives
      {"g 1 1e300", 3, 40, A_FLOAT, 40},
  };
  for (const char* cls : kClasses)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cls) + " " + c.msg);
      auto obj = make(std::string(cls) + " 4");
      const unsigned long before = posts(*obj);
      ASSERT_TRUE(obj->send(c.msg));
      // A clamped value is taken in silence: no row, even 30000 Hz or Q 1000, writes a console
      // line.
      EXPECT_TRUE(said(*obj).empty());
      const biquad_params& p = param(*obj, 0);
      // Indexed by the table's field number, so this order must match the numbering on the struct.
      const double fields[] = {p.type, p.freq, p.q, p.gain_db, p.bypass};
      EXPECT_EQ(fields[c.field], c.stored);
      obj->send("dump");
      // Atom 0 is the "dump" symbol and atom 1 the count, so filter 1's five slots start at atom
      // 2, in the same order as the field numbers.
      const t_atom a = obj->messages().back().atoms[2 + c.field];
      ASSERT_EQ(a.a_type, c.kind);
      // atom_getfloat reads integer and float atoms alike, so a type stored as 2.7 comes back as 2
      // from its integer atom.
      EXPECT_EQ(atom_getfloat(&a), c.dumped);
      // The section follows the record: the type's whole part.
      expect_same(sections(*obj)[0],
                  designed(48000, static_cast<std::int16_t>(p.type), p.freq, p.q, p.gain_db));
      EXPECT_EQ(posts(*obj), before + 1);  // handed to the perform
    }
}

TEST(BfilterSingle, BypassSwitchesTheTypeAndKeepsTheTypeSlot) {
  auto obj = make("ky.bfilter~ 6");
  // "reset" on this 6-filter bank puts filter 1 in a 50 Hz high-pass row whose bypass slot reads
  // 1.
  obj->send("reset");
  EXPECT_EQ(param(*obj, 0).type, 2);
  // The dump shows type 2 and bypass 1 while the high-pass runs, also after
  // "b", which writes only the bypass slot.
  const auto slots = [&] {
    obj->send("dump");
    const auto a = obj->messages().back().atoms;
    return std::pair{atom_getlong(&a[2]), atom_getlong(&a[6])};
  };
  EXPECT_EQ(slots(), std::pair(2L, 1L));
  expect_same(sections(*obj)[0], designed(48000, 2, 50, 0.7071067811865475, 0));
  obj->send("b 1 1");
  // "b 1 1" swaps the section for the type 0 design with the same frequency and Q.
  expect_same(sections(*obj)[0], designed(48000, 0, 50, 0.7071067811865475, 0));
  // The dump is unchanged: the type slot keeps 2 while the running section is type 0.
  EXPECT_EQ(slots(), std::pair(2L, 1L));
  obj->send("b 1 0");
  expect_same(sections(*obj)[0], designed(48000, 2, 50, 0.7071067811865475, 0));
  // Turning bypass off rebuilds the high-pass from the kept type slot, and only the bypass slot of
  // the dump changes.
  EXPECT_EQ(slots(), std::pair(2L, 0L));
  // "t" under bypass 1 sets the type and runs it.
  obj->send("b 1 1");
  // Under bypass 1, "t" sets the type and the section follows it at once instead of staying at
  // type 0.
  obj->send("t 1 1");
  expect_same(sections(*obj)[0], designed(48000, 1, 50, 0.7071067811865475, 0));
}

TEST(BfilterSingle, RefusalsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The refusal text names the bank's count; the rows show indices 0, -1, 5, a float 1 and an
  // empty "g" all refused with it.
  const std::string wrong_id = "ky.bfilter~: wrong id filter. the id must be 0 < id < 4";
  const struct {
    const char* sel;
    std::vector<t_atom> args;
    std::string text;
  } cases[] = {
      {"f", {lg(0), lg(100)}, wrong_id},
      {"f", {lg(-1), lg(100)}, wrong_id},
      {"f", {fl(1), lg(100)}, wrong_id},
      {"f", {lg(5), lg(100)}, wrong_id},
      {"g", {}, wrong_id},
      {"f", {lg(1)}, "ky.bfilter~: a frequency value is expected (float or int) after the index of the filter"},
      {"f", {lg(1), fl(nan)}, "ky.bfilter~: a frequency value is expected (float or int) after the index of the filter"},
      {"g", {lg(1), fl(nan)}, "ky.bfilter~: a gain value in dB is expected (float or int) after the index of the filter"},
      {"q", {lg(2), fl(nan)},
       "ky.bfilter~: a Q value (float) 0.1 < Q < 100. is expected (float or int) after the index of the filter"},
      {"b", {lg(1), fl(nan)},
       "ky.bfilter~: 0 or 1 is expected (float or int) after the index of the filter for the bypass status"},
      {"t", {lg(3), fl(nan)},
       "ky.bfilter~: a value (float or int) is expected after the index of the filter :\n TYPE = 0 : bypass\n 1 : "
       "Low pass\n 2 : High pass\n 3 : Band pass\n 4 : Notch\n 5 : Peak\n 6 : Low shelf\n 7 : High shelf\n 8 : "
       "Resonant\n 9 : Allpass\n 10 : DC Remove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sel) + " " + tavik::atoms_text(c.args));
    auto obj = make("ky.bfilter~ 4");
    const unsigned long handed = posts(*obj);
    obj->send("dump");
    const std::string before = last_dump(*obj);
    const auto secs = sections(*obj);
    // Cleared after creation and the first dump, so the only console line left is the one the
    // refused message writes.
    Host::get().clear_log();
    obj->send(gensym(c.sel), c.args);
    // Exactly one line, word for word: a bad or missing index gets the id text, a NaN value the
    // text of its own selector.
    ASSERT_EQ(said(*obj), std::vector<std::string>{c.text});
    obj->send("dump");
    // Comparing the dump text catches a partial write into the record that the sections alone
    // would not show.
    EXPECT_EQ(last_dump(*obj), before);
    for (long i = 0; i < 4; ++i) expect_same(sections(*obj)[i], secs[i]);
    EXPECT_EQ(posts(*obj), handed);
  }
}

TEST(BfilterLists, ParamOfAnotherCountResizesSendsPresetsThenApplies) {
  for (const char* cls : kClasses) {
    SCOPED_TRACE(cls);
    auto obj = make(cls);
    // The default bank has 1 filter, so this 2-group list changes the count, and the one message
    // out is the dump the resize sends.
    ASSERT_TRUE(obj->send("param 5 500 3 0 0 5 1000 3 0 0"));
    auto m = obj->messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text(), "list dump 2 5 500. 3. 0. 0 5 1000. 3. 0. 0");
    EXPECT_EQ(rec(*obj)->filters, 2);
    // A list of the current count sends nothing, clamps, copies its atoms unchanged.
    ASSERT_TRUE(obj->send("param 2 100000 0 50 0 3.5 700 2. -100 1"));
    EXPECT_EQ(obj->messages().size(), 1u);
    const biquad_params& p0 = param(*obj, 0);
    EXPECT_EQ(p0.type, 2);
    // 100000 Hz is stored as 20000 and Q 0 as 0.1, as with the single messages.
    EXPECT_EQ(p0.freq, 20000);
    EXPECT_EQ(p0.q, 0.1);
    // The list clamps gain apart from "g": 50 is stored as 30 and, below, -100 as -90, where "g"
    // stops at 40 and -40.
    EXPECT_EQ(p0.gain_db, 30);
    const biquad_params& p1 = param(*obj, 1);
    EXPECT_EQ(p1.type, 0);  // bypass 1
    // With bypass 1 the record's type becomes 0 while saved_type keeps the written 3.5, fraction
    // and all.
    EXPECT_EQ(p1.saved_type, 3.5);
    EXPECT_EQ(p1.gain_db, -90);
    expect_same(sections(*obj)[0], designed(48000, 2, 20000, 0.1, 30));
    expect_same(sections(*obj)[1], designed(48000, 0, 700, 2, -90));
    obj->send("dump");
    // The dump repeats the list's atoms as sent, unclamped and of the same kinds: "2." stays a
    // float, 3.5 sits in the type slot, 100000 and -100 reappear.
    EXPECT_EQ(last_dump(*obj), "list dump 2 2 100000 0 50 0 3.5 700 2. -100 1");
  }
}

TEST(BfilterLists, RefusedListsChangeNothing) {
  const std::string ign = "Incoming list of ";
  std::string groups49;
  for (int k = 0; k < 49; ++k) groups49 += " 5 100 1 0 0";
  // An empty text means the refusal must be silent; atoms, when given, are sent in place of the
  // message text.
  const struct {
    const char* box;
    std::string msg;  // the message, or its selector when `atoms` are given
    std::string text;  // empty: silently ignored
    std::vector<t_atom> atoms = {};
  } cases[] = {
      {"ky.bfilter~ 2", "param 5 1000 3 0", ign + "parameters is ignored : 5 parameters per filter."},
      {"ky.bfilter~ 2", "param", ""},
      // Departure from the bank's first form: a list refused at a bad atom no
      // longer leaves the atoms before it in the dump.
      {"ky.bfilter~ 2", "param 5 1000 3 0 0 2 500 x 0 0", ign + "parameters is ignored : an element has the wrong type"},
      // Nor does one of another count resize the bank, send presets, then zero it.
      {"ky.bfilter~ 1", "param 5 1000 3 0 0 2 500 x 0 0", ign + "parameters is ignored : an element has the wrong type"},
      {"ky.bfilter~ 1", "param" + groups49, ign + "parameters is ignored : at most 48 filters."},
      {"mcs.ky.bfilter~ 2 @mode 1", "cascade 1 0 0 0", ign + "coefficients is ignored : 5 coefficients per filter."},
      {"mcs.ky.bfilter~ 2 @mode 1", "cascade 1 0 0 0 0 1 0 0 foo 0",
       ign + "coefficients is ignored : an element has the wrong type"},
      {"mcs.ky.bfilter~ 2 @mode 1", "cascade", ign + "coefficients is ignored : an element has the wrong type",
       {lg(1), lg(0), fl(std::numeric_limits<double>::quiet_NaN()), lg(0), lg(0)}},
      {"mcs.ky.bfilter~ 2 @mode 1", "cascade" + groups49, ign + "coefficients is ignored : at most 48 filters."},
      {"ky.bfilter~ 3", "cascade 1 0 0 0 0",
       "3 quintuplets of parameters are expected :\n [0]=type,[1]=frequence,[2]=Q,[3]=gain,[4]=bypass=0"},
      {"ky.bfilter~ 3 @mode 1", "param 5 1000 3 0 0", "3 quintuples of coefficients (biquad) are expected"},
      {"ky.bfilter~ 3 @mode 1", "f 1 100", "quintuples of coefficients (biquad) are expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " | " + c.msg.substr(0, 60));
    auto obj = make(c.box);
    const unsigned long handed = posts(*obj);
    // The log is cleared before anything runs, so the count check below sees only what follows.
    Host::get().clear_log();
    obj->send("dump");
    const std::string before = last_dump(*obj);
    const size_t sent = obj->messages().size();
    const long n = rec(*obj)->filters;
    const auto secs = sections(*obj);
    // The NaN row is built as atoms, so it goes out with the selector symbol rather than parsed
    // from text.
    if (c.atoms.empty()) obj->send(c.msg);
    else obj->send(gensym(c.msg.c_str()), c.atoms);
    // Console lines start with the class name, cut from the box text at its first space, e.g.
    // "mcs.ky.bfilter~" from "mcs.ky.bfilter~ 2 @mode 1".
    const std::string cls = std::string(c.box).substr(0, std::string(c.box).find(' '));
    if (c.text.empty()) EXPECT_TRUE(said(*obj).empty());
    else EXPECT_EQ(said(*obj), std::vector<std::string>{cls + ": " + c.text});
    // The host's whole console equals this object's lines, so nothing else logged during the
    // refusal.
    EXPECT_EQ(tavik::Host::get().console().size(), said(*obj).size());
    // No list goes out: a refused list of another count neither resizes nor sends presets.
    EXPECT_EQ(obj->messages().size(), sent);
    EXPECT_EQ(rec(*obj)->filters, n);
    EXPECT_EQ(posts(*obj), handed);
    for (long i = 0; i < n; ++i) expect_same(sections(*obj)[i], secs[i]);
    obj->send("dump");
    EXPECT_EQ(last_dump(*obj), before);
  }
}

TEST(BfilterLists, CascadeTakesRawCoefficientsAndResizes) {
  auto obj = make("mcs.ky.bfilter~ @mode 1");
  EXPECT_TRUE(said(*obj).empty());  // the mode was never read: no hint
  obj->send("dump");
  const biquad_coeffs pre = designed(48000, 5, 1000, 3, 0);
  // The expected dump is the default 1000 Hz peak at 48000 Hz, five coefficients rounded to float
  // atoms and printed as atoms_text prints them, with no count in front in this mode.
  char want[200];
  std::snprintf(want, sizeof want, "list dump %s %s %s %s %s", tavik::atoms_text({fl(static_cast<float>(pre.b0))}).c_str(),
                tavik::atoms_text({fl(static_cast<float>(pre.b1))}).c_str(),
                tavik::atoms_text({fl(static_cast<float>(pre.b2))}).c_str(),
                tavik::atoms_text({fl(static_cast<float>(pre.a1))}).c_str(),
                tavik::atoms_text({fl(static_cast<float>(pre.a2))}).c_str());
  EXPECT_EQ(last_dump(*obj), want);
  const size_t sent = obj->messages().size();
  obj->send("cascade 0.5 0 0 0 0 2 0 0 0.25 0");
  // The list's two groups set the count to 2 without any dump going out.
  EXPECT_EQ(obj->messages().size(), sent);  // "cascade" mode sends no presets
  ASSERT_EQ(rec(*obj)->filters, 2);
  expect_same(sections(*obj)[0], {0.5, 0, 0, 0, 0});
  expect_same(sections(*obj)[1], {2, 0, 0, 0.25, 0});
  obj->send("dump");
  // The dump echoes the list's atoms, integers as integers, again without a count.
  EXPECT_EQ(last_dump(*obj), "list dump 0.5 0 0 0 0 2 0 0 0.25 0");
  obj->send("reset");
  // "reset" is refused here with one line naming the mode.
  EXPECT_EQ(said(*obj), std::vector<std::string>{"mcs.ky.bfilter~: The mode is \"cascade\".\n reset works only for \"param\" mode"});
}

TEST(BfilterModes, SwitchesHintsAndWhatEachKeeps) {
  auto obj = make("ky.bfilter~ 3");
  obj->send("f 2 1500");
  const auto tuned = sections(*obj);
  // "param" to "cascade" without a read of "mode": no hint, sections kept.
  Host::get().clear_log();
  // The switch goes through the attribute setter; the getter has not run yet, so no hint is
  // printed and the tuned sections carry over unchanged.
  obj->set("mode", {lg(1)});
  EXPECT_TRUE(said(*obj).empty());
  for (long i = 0; i < 3; ++i) expect_same(sections(*obj)[i], tuned[i]);
  EXPECT_EQ(rec(*obj)->ac, 16);
  // Back to "param": the hint whatever was read, presets again.
  obj->set("mode", {lg(0)});
  EXPECT_EQ(said(*obj), std::vector<std::string>{"ky.bfilter~: 3 Quituplets of parameters are expected : message [param] "
                                                 "[type frequency \"Quality factor\" gain bypass...]."});
  // 1000 Hz is the 3-filter preset of filter 2 (index 1), replacing the 1500 set above.
  EXPECT_EQ(param(*obj, 1).freq, 1000);
  // Once "mode" has been read, the switch to "cascade" says what it expects.
  EXPECT_EQ(obj->get_long("mode"), 0);
  Host::get().clear_log();
  obj->set("mode", {lg(1)});
  EXPECT_EQ(said(*obj), std::vector<std::string>{"ky.bfilter~: 3 Quituplets of biquad filters are expected : message "
                                                 "[cascade] [quituplets of coefficients...]."});
  // The current mode again reloads the presets; in "cascade" mode it sends nothing.
  obj->send("cascade 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0");
  const size_t sent = obj->messages().size();
  // Setting "cascade" while already in it sends nothing but still replaces the three identity
  // sections with the presets; section 0 becomes the 500 Hz peak.
  obj->set("mode", {lg(1)});
  EXPECT_EQ(obj->messages().size(), sent);
  expect_same(sections(*obj)[0], designed(48000, 5, 500, 3, 0));
}

TEST(BfilterModes, FiltersAttributeReloadsPresetsAndSendsThem) {
  auto obj = make("mcs.ky.bfilter~ 4");
  obj->send("g 2 12");
  // Setting the count the bank already has still reloads the presets, so the 12 dB on filter 2 is
  // lost and a dump of the four presets goes out.
  obj->set("filters", {lg(4)});
  EXPECT_EQ(param(*obj, 1).gain_db, 0);
  EXPECT_EQ(last_dump(*obj), "list dump 4 6 200. 1. 0. 0 5 500. 3. 0. 0 5 1000. 3. 0. 0 7 8000. 1. 0. 0");
  // A NaN count changes nothing.
  const size_t sent = obj->messages().size();
  obj->set("filters", {fl(std::numeric_limits<double>::quiet_NaN())});
  EXPECT_EQ(obj->messages().size(), sent);
  EXPECT_EQ(rec(*obj)->filters, 4);
}

// The items of an attribute-attribute, "|" between them; "-" when it is not declared.
std::string meta(const standin::Attr& a, const char* name) {
  // A null result means the attribute declares no such item, which the function reports as "-".
  const standin::AttrAttr* aa = a.find(name);
  if (!aa) return "-";
  std::string s;
  for (const t_atom& v : aa->value)
    s += (s.empty() ? "" : "|") + (v.a_type == A_SYM ? std::string(v.a_w.w_sym->s_name) : standin::atom_text(v));
  return s;
}

TEST(BfilterAttributes, DeclaredAsThePatcherSeesThem) {
  const struct {
    const char* name;
    const char* type;
    long offset;
    const char* label;
    const char* style;
    const char* enumvals;
    const char* order;
    bool clip;  // 1..48
  } decls[] = {
      {"filters", "long", calcoffset(bfilter_object, filters), "number of filters", "-", "-", "0", true},
      {"mode", "char", calcoffset(bfilter_object, mode), "type of data", "enumindex", "param|cascade", "-1", false},
      {"bypass", "char", calcoffset(bfilter_object, bypass), "bypass", "onoff", "-", "-2", false},
  };
  for (const char* cls : kClasses) {
    auto obj = make(cls);
    const auto& attrs = obj->instance()->cls->attrs;
    // The class declares exactly these three attributes, in this order, under both names.
    ASSERT_EQ(attrs.size(), std::size(decls));
    for (size_t k = 0; k < attrs.size(); ++k) {
      const auto& d = decls[k];
      const standin::Attr& a = *attrs[k];
      SCOPED_TRACE(std::string(cls) + " " + d.name);
      EXPECT_STREQ(a.name->s_name, d.name);
      EXPECT_STREQ(a.type->s_name, d.type);
      EXPECT_EQ(a.offset, d.offset);
      EXPECT_EQ(meta(a, "label"), d.label);
      EXPECT_EQ(meta(a, "style"), d.style);
      EXPECT_EQ(meta(a, "enumvals"), d.enumvals);
      EXPECT_EQ(meta(a, "order"), d.order);
      EXPECT_EQ(meta(a, "save"), "1");
      EXPECT_TRUE(a.getter && a.setter);
      EXPECT_EQ(a.use_min, d.clip);
      EXPECT_EQ(a.use_max, d.clip);
      // Only "filters" clips, to 1..48, the same limit the creation count and the lists keep.
      if (d.clip) {
        EXPECT_EQ(a.min, 1);
        EXPECT_EQ(a.max, 48);
      }
    }
  }
}

// No setter takes anything from an empty list or a float that is not a
// number; "bypass" keeps the low 8 bits of the integer.
TEST(BfilterAttributes, SettersAndWhatTheyIgnore) {
  auto obj = make("ky.bfilter~ 3");
  for (const char* name : {"filters", "mode", "bypass"}) {
    SCOPED_TRACE(name);
    const unsigned long before = posts(*obj);
    const size_t sent = obj->messages().size();
    // An empty list and a NaN are each tried on every attribute; neither may post or send, and the
    // getters below must still read the creation values.
    obj->set(name, {});
    obj->set(name, {fl(std::numeric_limits<double>::quiet_NaN())});
    EXPECT_EQ(posts(*obj), before);
    EXPECT_EQ(obj->messages().size(), sent);
  }
  EXPECT_EQ(obj->get_long("filters"), 3);
  EXPECT_EQ(obj->get_long("mode"), 0);
  EXPECT_EQ(obj->get_long("bypass"), 0);
  const struct {
    t_atom v;
    long want;
  } bypass[] = {{lg(1), 1}, {lg(256), 0}, {lg(257), 1}, {fl(2.7), 2}, {lg(-1), -1}};
  for (const auto& c : bypass) {
    obj->set("bypass", {c.v});
    EXPECT_EQ(obj->get_long("bypass"), c.want) << standin::atom_text(c.v);
  }
}

TEST(BfilterTexts, VersionAndAssist) {
  const struct {
    const char* cls;
    const char* banner;
    const char* in0;
    const char* out0;
  } cases[] = {
      {"mcs.ky.bfilter~", "mcs.ky.bfilter~ -> V1.2.1 2021", "(multi-channel signal) inputs",
       "(multi-channel signal) filtered inputs"},
      {"ky.bfilter~", "ky.bfilter~ -> V1.2.1 2021", "Signal input", "(signal) filtered input"},
  };
  for (const auto& c : cases) {
    auto obj = make(c.cls);
    Host::get().clear_log();
    obj->send("version");
    const auto lines = Host::get().console();
    ASSERT_EQ(lines.size(), 1u);
    // The banner is the class name and version followed by the notice, joined by one space, on
    // exactly one console line.
    EXPECT_EQ(lines[0].text, std::string(c.banner) + " " + kMakersNotice);
    // The first argument picks inlet (1) or outlet (2), the second its index; only the
    // multichannel class speaks of multi-channel signals.
    EXPECT_EQ(obj->assist(1, 0), c.in0);
    EXPECT_EQ(obj->assist(2, 0), c.out0);
    EXPECT_EQ(obj->assist(2, 1), "dump out filter parameters or coefficients");
    // The second inlet gets no text: the assist leaves the host's string as it was.
    EXPECT_EQ(obj->assist(1, 1), tavik::kAssistUnchanged);
  }
}

}  // namespace

// Each message that changes the bank reaches the perform as one post: a list
// of another length goes through the presets of its new count on the way,
// and a vector that took those would run on a bank nobody asked for.
TEST(BfilterPosts, EveryChangeIsOnePost) {
  const struct {
    const char* setup;
    const char* msg;
  } cases[] = {
      {"", "f 1 300"},
      {"", "param 5 300 2 0 0 5 900 2 3 0"},
      {"", "param 5 300 2 0 0 5 900 2 3 0 1 5000 1 0 0"},  // resizes 4 -> 3
      {"", "param 5 300 2 0 0"},                          // resizes 4 -> 1
      {"", "filters 6"},
      {"", "clear"},
      {"", "reset"},
      {"mode 1", "cascade 1 0 0 0 0"},                    // resizes 4 -> 1
      {"mode 1", "cascade 1 0 0 0 0 0.5 0.5 0 0 0"},      // resizes 4 -> 2
      {"mode 1", "mode 0"},
  };
  for (const char* cls : kClasses)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cls) + " " + c.setup + " | " + c.msg);
      // Each row runs on a fresh 4-filter bank, so the resize notes in the table count from 4.
      auto obj = make(std::string(cls) + " 4");
      // The setup message, when the string is not empty, is sent before the count is taken, so its
      // own post is not counted.
      if (*c.setup) obj->send(c.setup);
      const unsigned long before = posts(*obj);
      ASSERT_TRUE(obj->send(c.msg));
      // A clear, a reset and a mode switch count exactly like a change of values.
      EXPECT_EQ(posts(*obj), before + 1);
    }
}
