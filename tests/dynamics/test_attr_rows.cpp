// Attribute rows that the compressor family does not use, on a small class
// built into the test binary ("test.rows~"): orders with a gap, a dump slot
// that is not the row's place, a getter that reads another field than the one
// declared, and a not-a-number handed to a law that takes its lower bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dynamics/glue/accessors.h"
#include "host/harness.h"

namespace {

struct rows_object {
  t_object ob;
  dump_tables dump;
  double floor;      // -60 .. 0
  double rise_time;  // the time in force: never below 2 ms
  double user_time;  // the time as the user gave it
};

t_class* rows_class = nullptr;

rows_object* rec(t_object* x) { return reinterpret_cast<rows_object*>(x); }

void floor_law(t_object* x, double v) { rec(x)->floor = std::isnan(v) ? -60.0 : std::clamp(v, -60.0, 0.0); }
void time_law(t_object* x, double v) {
  rec(x)->user_time = v;
  rec(x)->rise_time = std::max(v, 2.0);
}

constexpr dyn_attr kRows[] = {
    {.name = "floor",
     .kind = attr_kind::f64,
     .field = calcoffset(rows_object, floor),
     .reads = calcoffset(rows_object, floor),
     .slot = 1,
     .clip = true,
     .lo = -60.0,
     .hi = 0.0,
     .label = "floor",
     .order = "0",
     .on_float = floor_law,
     .nan = nan_rule::to_law},
    {.name = "time",
     .kind = attr_kind::f64,
     .field = calcoffset(rows_object, rise_time),
     .reads = calcoffset(rows_object, user_time),
     .slot = 0,
     .label = "time",
     .order = "-3",
     .on_float = time_law},
};

void* rows_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<rows_object*>(object_alloc(rows_class));
  if (!x) return nullptr;
  x->dump.dump_outlet = outlet_new(x, nullptr);
  x->floor = -20.0;
  x->rise_time = x->user_time = 5.0;
  const auto& rows = dyn_attr_table<rows_object, kRows>();
  dyn_dump_new(&x->dump, &x->ob, rows.data(), static_cast<int>(rows.size()), dyn_dump_count(kRows),
               gensym("r"));
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

void rows_free(rows_object* x) { dump_tables_free(&x->dump); }
void rows_maxdump(rows_object* x) { dump_maxdump(&x->dump); }

void rows_main(void*) {
  t_class* c = class_new("test.rows~", (method)rows_new, (method)rows_free, sizeof(rows_object), nullptr, A_GIMME,
                         0);
  class_addmethod(c, (method)rows_maxdump, "maxdump", 0);
  const auto& rows = dyn_attr_table<rows_object, kRows>();
  dyn_class_attrs(c, rows.data(), static_cast<int>(rows.size()));
  class_register(gensym("box"), c);
  rows_class = c;
}

t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}

std::unique_ptr<tavik::Object> make(const std::string& box) {
  tavik::Host::get().add_builtin("test.rows~", rows_main);
  std::string err;
  auto obj = tavik::Object::create(box, &err);
  EXPECT_TRUE(obj) << err;
  return obj;
}

std::string maxdump(tavik::Object& obj) {
  obj.send("maxdump");
  return obj.messages().back().text();
}

TEST(AttrRows, OrdersAsWrittenAndTheDumpInSlotOrder) {
  auto obj = make("test.rows~");
  const auto& attrs = obj->instance()->cls->attrs;
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(atom_getlong(&attrs[0]->find("order")->value[0]), 0);
  EXPECT_EQ(atom_getlong(&attrs[1]->find("order")->value[0]), -3);
  EXPECT_EQ(maxdump(*obj), "dump ; r time 5. ; r floor -20.");
}

TEST(AttrRows, AGetterOnAnotherFieldThanTheDeclaredOne) {
  auto obj = make("test.rows~ @time 1");
  EXPECT_EQ(obj->instance()->cls->attrs[1]->offset, calcoffset(rows_object, rise_time));
  EXPECT_EQ(obj->as<rows_object>()->rise_time, 2.0);
  EXPECT_EQ(obj->get_float("time"), 1.0);
  EXPECT_EQ(maxdump(*obj), "dump ; r time 1. ; r floor -20.");
}

TEST(AttrRows, NotANumberGoesToALawThatTakesItsLowerBound) {
  auto obj = make("test.rows~");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(obj->set("floor", {fl(nan)}));
  EXPECT_EQ(obj->get_float("floor"), -60.0);
  EXPECT_EQ(maxdump(*obj), "dump ; r time 5. ; r floor -60.");
  // A row that does not hand it on drops it: no law, no dump value.
  ASSERT_TRUE(obj->set("time", {fl(nan)}));
  EXPECT_EQ(obj->get_float("time"), 5.0);
  EXPECT_EQ(obj->as<rows_object>()->rise_time, 5.0);
}

// Two rows in one dump slot leave another slot empty.
constexpr dyn_attr kSameSlot[] = {{.name = "a", .slot = 0}, {.name = "b", .slot = 0}};
static_assert(!dyn_slots_distinct(kSameSlot));

}  // namespace
