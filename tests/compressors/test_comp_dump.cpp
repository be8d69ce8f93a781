// mcs.ky.comp~'s attribute accessors and parameter dump, through the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "host/harness.h"

namespace {

// A float atom in one expression, for the argument lists of `set`.
t_atom f(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}
// A long atom, for attributes whose type or narrowing the tests check.
t_atom l(long v) {
  t_atom a;
  atom_setlong(&a, v);
  return a;
}

// Creates the box text through the harness. When creation fails, the failure is recorded with the
// host's error text and the empty pointer is returned.
std::unique_ptr<tavik::Object> make(const std::string& box) {
  std::string err;
  auto obj = tavik::Object::create(box, &err);
  EXPECT_TRUE(obj) << err;
  return obj;
}

// Walks the recorded messages from the newest back and returns the atoms of the latest "dump" on
// outlet 1, or an empty vector when none was sent.
std::vector<t_atom> last_dump(const tavik::Object& obj) {
  auto msgs = obj.messages();
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
    if (it->selector == "dump" && it->outlet == 1) return it->atoms;
  return {};
}

double val(const t_atom& a) { return atom_getfloat(&a); }

// A non-symbol gives a placeholder that matches no parameter name.
std::string sym(const t_atom& a) { return a.a_type == A_SYM ? a.a_w.w_sym->s_name : "<not a symbol>"; }

// The value atom of parameter `name` in a maxdump.
t_atom dumped(tavik::Object& obj, const std::string& name) {
  obj.send("maxdump");
  auto atoms = last_dump(obj);
  // Maxdump rows are four atoms each (";\n", receiver, name, value), so names sit at 2, 6, 10 and
  // so on. With 48 atoms the last name is at 46, and `k + 1 < size` keeps its value in range.
  for (size_t k = 2; k + 1 < atoms.size(); k += 4)
    if (sym(atoms[k]) == name) return atoms[k + 1];
  // A name that is missing fails the test and yields a default atom.
  ADD_FAILURE() << name << " not in the dump";
  return {};
}

TEST(CompDump, MaxdumpAndListdumpRightAfterCreation) {
  auto obj = make("mcs.ky.comp~");
  obj->send("maxdump");
  auto rows = last_dump(*obj);
  // Twelve parameters of four atoms each: 48.
  ASSERT_EQ(rows.size(), 48u);
  const char* names[] = {"thresh", "ratio", "attack", "release", "postgain", "auto",
                         "mix",    "mode",  "bypass", "hoa",     "key",      "lookahead"};
  const bool is_float[] = {true, true, true, true, true, false, true, false, false, false, false, false};
  // Attack's default equals the declared minimum checked in AttributeDeclarations, 2000 / 48000.
  const double values[] = {0, 1, 2000.0 / 48000.0, 230, 0, 0, 100, 0, 0, 0, 0, 0};
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(sym(rows[4 * k]), ";\n");
    // With no name given, each row is addressed to "$1".
    EXPECT_EQ(sym(rows[4 * k + 1]), "$1");
    EXPECT_EQ(sym(rows[4 * k + 2]), names[k]);
    EXPECT_EQ(rows[4 * k + 3].a_type, is_float[k] ? A_FLOAT : A_LONG);
    EXPECT_EQ(atom_getfloat(&rows[4 * k + 3]), values[k]);
  }
  obj->send("listdump");
  auto list = last_dump(*obj);
  // Listdump gives name, value and "," per parameter: 12 × 3 = 36.
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(sym(list[0]), "thresh");
  EXPECT_EQ(list[1].a_type, A_FLOAT);
  EXPECT_EQ(sym(list[2]), ",");
  EXPECT_EQ(sym(list[3]), "ratio");
  EXPECT_EQ(sym(list[35]), ",");
  // An `rfind` at position 0 tests that the printed text starts with the prefix.
  EXPECT_EQ(obj->messages().back().text().rfind("dump thresh 0. , ratio 1. ,", 0), 0u) << obj->messages().back().text();
}

TEST(CompDump, SetRenamesTheMaxdumpRowsOnly) {
  auto obj = make("mcs.ky.comp~ comp1");
  EXPECT_EQ(obj->varname(), "comp1");
  obj->send("listdump");
  const std::string list_before = obj->messages().back().text();
  obj->send("set foo");
  obj->send("maxdump");
  auto rows = last_dump(*obj);
  // Starting at 1 with a step of 4 visits the receiver atom of every row. "set" changes only
  // these, not the varname or the listdump.
  for (size_t k = 1; k < rows.size(); k += 4) EXPECT_EQ(sym(rows[k]), "foo");
  EXPECT_EQ(obj->varname(), "comp1");
  obj->send("listdump");
  EXPECT_EQ(obj->messages().back().text(), list_before);
}

TEST(CompDump, DumpValuesAfterClamps) {
  auto obj = make("mcs.ky.comp~");
  struct Case {
    const char* attr;
    t_atom in;
    double want;
    short type;
  };
  // Each case gives an input and the value and atom type the dump must show. Release 0.001 rises
  // to its minimum, postgain 50 falls to 40, mode 7 falls to 3, lookahead 1.7 is stored as the
  // long 1, and an integer threshold is dumped as a float.
  for (Case c : {Case{"release", f(0.001), 2000.0 / 48000.0, A_FLOAT}, Case{"postgain", f(50), 40, A_FLOAT},
                 Case{"mix", f(-5), 0, A_FLOAT}, Case{"mode", l(7), 3, A_LONG}, Case{"thresh", l(-12), -12, A_FLOAT},
                 Case{"ratio", f(4), 4, A_FLOAT}, Case{"auto", l(1), 1, A_LONG}, Case{"bypass", l(1), 1, A_LONG},
                 Case{"lookahead", f(1.7), 1, A_LONG}}) {
    SCOPED_TRACE(c.attr);
    ASSERT_TRUE(obj->set(c.attr, {c.in}));
    t_atom v = dumped(*obj, c.attr);
    EXPECT_EQ(v.a_type, c.type);
    EXPECT_EQ(atom_getfloat(&v), c.want);
    // The getter and the dump must agree on every clamped value.
    EXPECT_EQ(obj->get_float(c.attr), c.want);
  }
}

TEST(CompDump, CharAttributesKeepTheLowEightBits) {
  auto obj = make("mcs.ky.comp~");
  // 257 keeps its low eight bits, 1. For "key", 128 reads back as -128.
  obj->set("bypass", {l(257)});
  EXPECT_EQ(obj->get_long("bypass"), 1);
  obj->set("key", {l(128)});
  EXPECT_EQ(obj->get_long("key"), -128);
  EXPECT_EQ(val(dumped(*obj, "key")), -128);
  // The mode clamps the full value before it is narrowed: 256 is 3, not 0.
  obj->set("mode", {l(256)});
  EXPECT_EQ(obj->get_long("mode"), 3);
}

TEST(CompDump, GetterPaths) {
  auto obj = make("mcs.ky.comp~ @thresh -20");
  t_class* c = obj->cls();
  t_object* attr = class_attr_get(c, gensym("thresh"));
  ASSERT_TRUE(attr);
  typedef t_max_err (*getter)(t_object*, t_object*, long*, t_atom**);
  // The class's own getter entry is called directly, bypassing the harness's `get`.
  auto* entry = obj->instance()->cls->find_attr(gensym("thresh"));
  auto get = reinterpret_cast<getter>(entry->getter);

  // The caller's atom: written, nothing allocated.
  t_atom mine;
  t_atom* p = &mine;
  long n = 1;
  // Counting live sysmem blocks before the call shows whether the getter allocated.
  const long live = tavik::Host::get().sysmem_live();
  EXPECT_EQ(get(obj->rec(), attr, &n, &p), MAX_ERR_NONE);
  EXPECT_EQ(p, &mine);
  EXPECT_EQ(atom_getfloat(&mine), -20.0);
  EXPECT_EQ(tavik::Host::get().sysmem_live(), live);

  // No atom: one is allocated for the caller.
  n = 0;
  p = nullptr;
  EXPECT_EQ(get(obj->rec(), attr, &n, &p), MAX_ERR_NONE);
  ASSERT_TRUE(p);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p->a_type, A_FLOAT);
  sysmem_freeptr(p);

  // The allocation fails: count 0 and the out-of-memory code.
  tavik::Host::get().fail_sysmem_at(1);
  t_max_err err = MAX_ERR_NONE;
  auto got = obj->get("mode", &err);
  EXPECT_EQ(err, MAX_ERR_OUT_OF_MEM);
  EXPECT_TRUE(got.empty());
  // The next plain get succeeds again and returns a long for "mode".
  EXPECT_EQ(obj->get("mode")[0].a_type, A_LONG);
}

TEST(CompDump, AnEmptyListChangesNothingButAutoReevaluatesItsTarget) {
  auto obj = make("mcs.ky.comp~ @thresh -20 @ratio 4");
  for (const char* attr : {"thresh", "ratio", "attack", "mode", "bypass"}) {
    const double before = obj->get_float(attr);
    // An attribute set with no atoms must leave each value as it was.
    obj->set(attr, {});
    EXPECT_EQ(obj->get_float(attr), before) << attr;
  }
  // "auto" with no value: the switch and its dump stay.
  obj->set("auto", {l(1)});
  obj->set("auto", {});
  EXPECT_EQ(obj->get_long("auto"), 1);
  EXPECT_EQ(val(dumped(*obj, "auto")), 1);
}

TEST(CompDump, AttributeArgumentsReachTheSettersAfterTheTablesExist) {
  auto obj = make("mcs.ky.comp~ @thresh -20 @mode 2 @mix 25");
  obj->send("maxdump");
  auto rows = last_dump(*obj);
  ASSERT_EQ(rows.size(), 48u);
  // The first creation atom becomes the receiver name even when it starts with "@". The attribute
  // arguments after it still reach their setters.
  EXPECT_EQ(sym(rows[1]), "@thresh");  // the first atom is the name, whatever it is
  EXPECT_EQ(obj->varname(), "@thresh");
  EXPECT_EQ(atom_getfloat(&rows[3]), -20.0);
  EXPECT_EQ(val(dumped(*obj, "mode")), 2.0);
  EXPECT_EQ(val(dumped(*obj, "mix")), 25.0);
  EXPECT_EQ(obj->get_float("thresh"), -20.0);
}

TEST(CompDump, AttributeDeclarations) {
  auto obj = make("mcs.ky.comp~");
  family::expect_attributes(*obj, {"thresh", "ratio", "attack", "release", "postgain", "auto", "mix", "mode",
                                       "bypass", "hoa", "key", "lookahead", "meter"});
  const auto& attrs = obj->instance()->cls->attrs;
  // The eighth declared attribute is "mode"; its enumvals hold four names.
  const auto* modes = attrs[7]->find("enumvals");
  ASSERT_TRUE(modes);
  ASSERT_EQ(modes->value.size(), 4u);
  EXPECT_EQ(sym(modes->value[3]), "smooth hard");
  EXPECT_EQ(attrs[2]->min, 2000.0 / 48000.0);  // re-declared by the constructor
  EXPECT_EQ(attrs[2]->max, 900.0);
}

TEST(CompDump, RunnerSendsMaxdump) {
  const std::string text = family::run_host("--seconds 0.1 --send maxdump 'mcs.ky.comp~ c1 @ratio 3'");
  // The runner's output prints each maxdump row as "; c1 name value", with the creation name as
  // receiver.
  EXPECT_NE(text.find("outlet 1: dump ; c1 thresh 0. ; c1 ratio 3. ; c1 attack"), std::string::npos) << text;
}

}  // namespace
