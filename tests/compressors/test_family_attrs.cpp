// What each compressor-family class declares to the host for its attributes,
// read back through the stand-in: type, field, clip, label, style, enum
// values, order and save flag, attribute by attribute in registration order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressors/comp_object.h"
#include "host/harness.h"

namespace {

struct Decl {
  const char* name;
  const char* type;
  long field;
  const char* label;
  const char* style;  // null for none
  bool clip;
  double lo, hi;      // the class clip at load
};

#define FIELD(f) calcoffset(comp_object, f)

// The family's attributes as the classes declare them; "attack", "release"
// and "mix" differ per class and are completed below.
const Decl kThresh = {"thresh", "float64", FIELD(cs.thresh), "threshold", nullptr, true, -48, 0};
const Decl kRatio = {"ratio", "float64", FIELD(cs.ratio), "attenuation ratio", nullptr, true, 1, 10};
const Decl kPostgain = {"postgain", "float64", FIELD(os.postgain), "post gain", nullptr, true, -40, 40};
const Decl kAuto = {"auto", "char", FIELD(cs.auto_on), "gain compensation", "onoff", false, 0, 0};
const Decl kMode = {"mode", "char", FIELD(cs.mode), "behaviour", "enumindex", false, 0, 0};
const Decl kBypass = {"bypass", "char", FIELD(bypass), "bypass", "onoff", false, 0, 0};
const Decl kHoa = {"hoa", "char", FIELD(hoa), "1st chan. as key in", "onoff", false, 0, 0};
const Decl kKey = {"key", "char", FIELD(key), "key in", "onoff", false, 0, 0};
const Decl kLookahead = {"lookahead", "char", FIELD(lookahead), "input delay", "onoff", false, 0, 0};
const Decl kMeter = {"meter", "char", FIELD(view.meter), "meter", "onoff", false, 0, 0};

Decl attack(double max) { return {"attack", "float64", FIELD(cs.attack), "attack time", nullptr, true, 0, max}; }
Decl release(double max) { return {"release", "float64", FIELD(cs.release), "release time", nullptr, true, 0, max}; }
Decl mix(const char* label) { return {"mix", "float64", FIELD(os.mix), label, nullptr, true, 0, 100}; }

#undef FIELD

struct Row {
  Decl decl;
  long order;
};

struct ClassCase {
  const char* cls;
  std::vector<Row> rows;  // registration order; every row but "meter" is saved
};

const ClassCase kClasses[] = {
    {"mcs.ky.comp~",
     {{kThresh, 0}, {kRatio, -1}, {attack(900), -2}, {release(2000), -3}, {kPostgain, -4}, {kAuto, -5},
      {mix("wet/dry"), -6}, {kMode, -7}, {kBypass, -8}, {kHoa, -9}, {kKey, -10}, {kLookahead, -11}, {kMeter, -12}}},
    {"ky.comp~",
     {{kThresh, 0}, {kRatio, -1}, {attack(900), -2}, {release(2000), -3}, {kPostgain, -4}, {kAuto, -5},
      {mix("dry/wet"), -6}, {kMode, -7}, {kBypass, -8}, {kKey, -9}, {kLookahead, -10}, {kMeter, -11}}},
    {"mcs.ky.komp~",
     {{kThresh, 0}, {kRatio, -1}, {attack(10), -2}, {release(1000), -3}, {kPostgain, -4}, {kMode, -5},
      {kBypass, -6}, {kHoa, -7}, {kLookahead, -8}, {kMeter, -9}}},
    {"mcs.ky.lim~",
     {{kThresh, 0}, {attack(900), -1}, {release(2000), -2}, {kPostgain, -3}, {kAuto, -4}, {mix("wet/dry"), -5},
      {kMode, -6}, {kBypass, -7}, {kHoa, -8}, {kKey, -9}, {kLookahead, -10}, {kMeter, -11}}},
    {"ky.lim~",
     {{kThresh, 0}, {attack(900), -1}, {release(2000), -2}, {kPostgain, -3}, {kAuto, -4}, {mix("wet/dry"), -5},
      {kMode, -6}, {kBypass, -7}, {kKey, -8}, {kLookahead, -9}, {kMeter, -10}}},
};

// The items of an attribute-attribute, "|" between them.
std::string text(const standin::Attr& a, const char* attrattr) {
  const standin::AttrAttr* aa = a.find(attrattr);
  if (!aa) return "<none>";
  std::string s;
  for (const t_atom& v : aa->value) {
    if (!s.empty()) s += "|";
    s += v.a_type == A_SYM ? v.a_w.w_sym->s_name : standin::atom_text(v);
  }
  return s;
}

TEST(FamilyAttributes, EachClassDeclaresItsTable) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.cls);
    // The class clips as registered can be read only before its first
    // creation re-declares those of "attack" and "release": in a process that
    // loads the class here (ctest runs every test on its own).
    const bool fresh = !standin::World::get().box_classes.count(c.cls);
    ASSERT_EQ(tavik::Host::get().load(c.cls), "");
    const t_class* cls = standin::World::get().box_classes.at(c.cls);
    ASSERT_EQ(cls->attrs.size(), c.rows.size());
    for (size_t k = 0; k < c.rows.size(); ++k) {
      const Decl& want = c.rows[k].decl;
      const standin::Attr& a = *cls->attrs[k];
      SCOPED_TRACE(want.name);
      EXPECT_STREQ(a.name->s_name, want.name);
      EXPECT_STREQ(a.type->s_name, want.type);
      EXPECT_EQ(a.offset, want.field);
      EXPECT_EQ(text(a, "label"), want.label);
      EXPECT_EQ(text(a, "style"), want.style ? want.style : "<none>");
      EXPECT_EQ(text(a, "order"), std::to_string(c.rows[k].order));
      EXPECT_EQ(text(a, "save"), std::string(want.name) == "meter" ? "<none>" : "1");
      EXPECT_EQ(text(a, "enumvals"), std::string(want.name) == "mode" ? "basic|smooth|hard|smooth hard" : "<none>");
      EXPECT_TRUE(a.getter && a.setter);
      EXPECT_EQ(a.use_min && a.use_max, want.clip);
      const std::string n = want.name;
      if (want.clip && (fresh || (n != "attack" && n != "release"))) {
        EXPECT_EQ(a.min, want.lo);
        EXPECT_EQ(a.max, want.hi);
      }
    }
  }
}

}  // namespace
