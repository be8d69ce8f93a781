// The stand-in's own behaviour, through a small probe class compiled into the
// test binary and registered as a built-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/harness.h"
#include "host/standin/world.h"

namespace {

// Instance layout for the probe class: ob must stay the first field, because object_alloc,
// z_dsp_setup and the perform routine all treat the struct as a t_pxobject, and the attributes
// reach the later fields through calcoffset.
struct probe {
  t_pxobject ob;
  double level;     // float64, clipped -10..10, custom accessors
  char sw;          // char, host accessors
  long count;       // long, clipped 0..5, host accessors
  double raw;       // float64, no clip, host accessors
  t_outlet* left;
  t_outlet* right;
  // The patcher's first view while probe_attach holds it, otherwise null; probe_free detaches only
  // when it is set.
  t_object* view;
  std::vector<std::string>* seen;  // what the object was told, in order
  // Set by the "detachy" message; the next notification then detaches from the view and clears
  // view.
  bool detach_on_notify;
};

// Filled in by probe_main; probe_new allocates from it, so probe_main must run before any probe
// box is created.
t_class* probe_class = nullptr;
// The shared log every probe writes to; SetUp clears it, so each test sees only its own entries,
// even after its object is freed.
std::vector<std::string> g_seen;

// Builds the probe with two signal inlets and two outlets, marks it as not in-place and
// multichannel on its inlets, then applies the box's @ arguments.
void* probe_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<probe*>(object_alloc(probe_class));
  if (!x) return nullptr;
  z_dsp_setup(&x->ob, 2);
  x->right = outlet_new(x, nullptr);   // created first: the rightmost
  x->left = outlet_new(x, "multichannelsignal");
  x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  // Must come before attr_args_process: the level setter pushes to seen while the box's @level
  // argument is applied.
  x->seen = &g_seen;
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

// Detaches from the view only if one is still attached, then releases the DSP part of the object.
void probe_free(probe* x) {
  if (x->view) object_detach_byptr(x, x->view);
  z_dsp_free(&x->ob);
}

// Follows the getter protocol: if the caller passed a buffer (*ac nonzero and *av non-null), it
// writes into it; otherwise it allocates one atom and reports a count of 1. If that allocation
// fails, the count goes back to zero and the getter returns MAX_ERR_OUT_OF_MEM, the branch
// GetterProtocolAndOutOfMemory reaches with fail_sysmem_at(1).
t_max_err probe_level_get(probe* x, t_object*, long* ac, t_atom** av) {
  if (*ac && *av) return atom_setfloat(*av, x->level);
  *ac = 1;
  *av = static_cast<t_atom*>(sysmem_newptr(sizeof(t_atom)));
  if (!*av) {
    *ac = 0;
    return MAX_ERR_OUT_OF_MEM;
  }
  return atom_setfloat(*av, x->level);
}

t_max_err probe_level_set(probe* x, t_object*, long ac, t_atom* av) {
  // An empty call changes and logs nothing, which is why "@level" with no value leaves g_seen
  // empty.
  if (!ac || !av) return 0;
  x->level = atom_getfloat(av);
  // Logs the value as it arrives after the clip filter, so "@level 50" is recorded as "level 10.".
  x->seen->push_back("level " + standin::atom_text(av[0]));
  return 0;
}

void probe_bang(probe* x) { x->seen->push_back("bang"); }
void probe_name(probe* x, t_symbol* s) { x->seen->push_back(std::string("name ") + s->s_name); }
void probe_int(probe* x, long v) { x->seen->push_back("int " + std::to_string(v)); }
// Logs the selector and the atom count only, so "1 2 3" becomes "list 3".
void probe_list(probe* x, t_symbol* s, long ac, t_atom*) {
  x->seen->push_back(std::string(s->s_name) + " " + std::to_string(ac));
}
void probe_later(probe* x, t_symbol*, short, t_atom*) { x->seen->push_back("later"); }
// Queues probe_later at low priority; it runs only when the host pumps, never inside the message
// that asked for it.
void probe_defer(probe* x) { defer_low(x, (method)probe_later, nullptr, 0, nullptr); }
// Finds the owning patcher through the "#P" obex entry and registers as a client of its first
// view; a patcher whose view never opened gives a null view and nothing is attached.
void probe_attach(probe* x) {
  t_object* patcher = nullptr;
  object_obex_lookup(x, gensym("#P"), &patcher);
  x->view = object_attr_getobj(patcher, gensym("firstview"));
  if (x->view) object_attach_byptr_register(x, x->view, gensym("nobox"));
}
void probe_detachy(probe* x) { x->detach_on_notify = true; }
// Logs the notification name, plus the attribute's name when data carries one, and marks
// notifications sent by the attached view; in detachy mode it detaches during the host's walk over
// the view's clients.
t_max_err probe_notify(probe* x, t_symbol*, t_symbol* msg, void* sender, void* data) {
  std::string what = msg->s_name;
  if (data) what += std::string(" ") + static_cast<t_symbol*>(object_method(data, gensym("getname")))->s_name;
  x->seen->push_back(what + (sender == x->view ? " from view" : ""));
  if (x->detach_on_notify) {
    object_detach_byptr(x, x->view);
    x->view = nullptr;
  }
  return 0;
}
// Reports three output channels regardless of the outlet index asked about.
long probe_mcout(probe*, long) { return 3; }
long probe_inputchanged(probe* x, long index, long count) {
  x->seen->push_back("inputchanged " + std::to_string(index) + " " + std::to_string(count));
  return 1;
}

// Returns before writing anything when disabled, so the outputs keep whatever they held. Adds 10
// times the channel index to each output, and outputs without a matching input get only that
// offset. Example: with 4 signal and 2 key channels, numins is 6; output 2 reads input 2 (value
// 102) plus 20, giving 122.
void probe_perform(probe* x, t_object*, double** ins, long numins, double** outs, long numouts, long n, long,
                   void*) {
  if (x->ob.z_disabled) return;
  // out[c] = in[c] + 10 * (index of the channel in ins)
  for (long c = 0; c < numouts; ++c)
    for (long i = 0; i < n; ++i) outs[c][i] = (c < numins ? ins[c][i] : 0.0) + 10.0 * c;
  x->seen->push_back("perform " + std::to_string(numins) + " " + std::to_string(numouts) + " " +
                     std::to_string(n));
}

void probe_dsp64(probe* x, t_object* dsp64, short*, double, long, long) {
  // Asks for inlet 0's channel count only; the key inlet's channels still appear in the perform
  // routine's ins array.
  long n = reinterpret_cast<intptr_t>(object_method(dsp64, gensym("getnuminputchannels"), x, 0));
  x->seen->push_back("dsp64 " + std::to_string(n) + " blk " + std::to_string(sys_getblksize()));
  object_method(dsp64, gensym("dsp_add64"), x, probe_perform, 0, nullptr);
}

// Registers the class: messages first, then the attributes and their filters and accessors, then
// class_dspinit, and finally registration in the "box" namespace.
void probe_main(void*) {
  t_class* c = class_new("test.probe~", (method)probe_new, (method)probe_free, sizeof(probe), nullptr,
                         A_GIMME, 0);
  class_addmethod(c, (method)probe_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)probe_bang, "bang", 0);
  class_addmethod(c, (method)probe_name, "name", A_SYM, 0);
  class_addmethod(c, (method)probe_int, "int", A_LONG, 0);
  class_addmethod(c, (method)probe_list, "list", A_GIMME, 0);
  class_addmethod(c, (method)probe_defer, "defer", 0);
  class_addmethod(c, (method)probe_attach, "attach", 0);
  class_addmethod(c, (method)probe_detachy, "detachy", 0);
  class_addmethod(c, (method)probe_notify, "notify", A_CANT, 0);
  class_addmethod(c, (method)probe_mcout, "multichanneloutputs", A_CANT, 0);
  class_addmethod(c, (method)probe_inputchanged, "inputchanged", A_CANT, 0);

  t_object* a = attr_offset_new("level", gensym("float64"), 0, nullptr, nullptr, calcoffset(probe, level));
  class_addattr(c, a);
  // Clips to -10..10 before the setter runs; probe_level_set called directly skips the clip.
  attr_addfilter_clip(class_attr_get(c, gensym("level")), 1, 1, -10, 10);
  // Replaces the default get and set with the custom accessors, while the clip filter stays in
  // front of the setter.
  object_method_imp(class_attr_get(c, gensym("level")), gensym("setmethod"), gensym("get"), probe_level_get);
  object_method_imp(class_attr_get(c, gensym("level")), gensym("setmethod"), gensym("set"), probe_level_set);
  // Parsed from text, so the quoted "smooth hard" stays a single atom and the list holds four
  // items.
  class_attr_addattr_parse(c, "level", "enumvals", gensym("atom"), 0, "basic smooth hard \"smooth hard\"");
  class_addattr(c, attr_offset_new("sw", gensym("char"), 0, nullptr, nullptr, calcoffset(probe, sw)));
  class_addattr(c, attr_offset_new("count", gensym("long"), 0, nullptr, nullptr, calcoffset(probe, count)));
  attr_addfilter_clip(class_attr_get(c, gensym("count")), 1, 1, 0, 5);
  // Declares no filter, so any value is stored as given.
  class_addattr(c, attr_offset_new("raw", gensym("float64"), 0, nullptr, nullptr, calcoffset(probe, raw)));
  class_dspinit(c);
  class_register(gensym("box"), c);
  probe_class = c;
}

class StandIn : public ::testing::Test {
 protected:
  // Registers the built-in before each test and clears both the console log and g_seen, so each
  // test sees only what it caused.
  void SetUp() override {
    tavik::Host::get().add_builtin("test.probe~", probe_main);
    tavik::Host::get().clear_log();
    g_seen.clear();
  }
  // Records a test failure rather than aborting when creation fails, and then returns null.
  std::unique_ptr<tavik::Object> make(const std::string& text, const tavik::PatcherOptions& o = {}) {
    std::string err;
    auto obj = tavik::Object::create(text, &err, o);
    EXPECT_TRUE(obj) << err;
    return obj;
  }
};

// Whole numbers, including "+4", parse as longs; a dot or an exponent makes a float, and "1e3" is
// shown as "1000."; "nan", "inf", "-" and "1x" stay symbols; a quoted phrase becomes a single
// symbol.
TEST_F(StandIn, BoxTextTypesAtomsAsABoxDoes) {
  struct Case {
    const char* text;
    std::vector<short> types;
    const char* shown;
  } cases[] = {
      {"12 -3 +4", {A_LONG, A_LONG, A_LONG}, "12 -3 4"},
      {"2.9 1. -0.5 1e3", {A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT}, "2.9 1. -0.5 1000."},
      {"drums @thresh -20", {A_SYM, A_SYM, A_LONG}, "drums @thresh -20"},
      {"\"smooth hard\" basic", {A_SYM, A_SYM}, "\"smooth hard\" basic"},
      {"nan inf - 1x", {A_SYM, A_SYM, A_SYM, A_SYM}, "nan inf - 1x"},
  };
  for (auto& c : cases) {
    std::vector<t_atom> atoms;
    std::string err;
    ASSERT_TRUE(standin::parse_atoms(c.text, atoms, err)) << c.text;
    ASSERT_EQ(atoms.size(), c.types.size()) << c.text;
    for (size_t i = 0; i < atoms.size(); ++i) EXPECT_EQ(atoms[i].a_type, c.types[i]) << c.text << " #" << i;
    EXPECT_EQ(tavik::atoms_text(atoms), c.shown);
  }
  std::vector<t_atom> atoms;
  std::string err;
  EXPECT_FALSE(standin::parse_atoms("a \"open", atoms, err));
  EXPECT_NE(err.find("unterminated"), std::string::npos);
}

// A box refused for its argument count leaves nothing of itself behind: a
// later object made outside a box must not take the refused box's patcher.
TEST_F(StandIn, TooManyBoxArgumentsLeaveNoPatcherBehind) {
  std::string text = "test.probe~";
  // 32770 extra atoms go past the 32767 atoms a box may carry.
  for (int i = 0; i < 32770; ++i) text += " 1";
  std::string err;
  EXPECT_FALSE(tavik::Object::create(text, &err));
  EXPECT_NE(err.find("a box carries at most 32767"), std::string::npos) << err;
  // The refused creation must reset creating_patcher; otherwise the next object made outside a box
  // would pick up that patcher.
  EXPECT_EQ(standin::World::get().creating_patcher, nullptr);
}

TEST_F(StandIn, SymbolsAreOneAddressPerText) {
  EXPECT_EQ(gensym("meter"), gensym(std::string("met").append("er").c_str()));
  EXPECT_NE(gensym("meter"), gensym("Meter"));
  t_atom a;
  atom_setlong(&a, 3);
  EXPECT_STREQ(atom_getsym(&a)->s_name, "");  // never null
}

// The clip applies to box arguments, messages and set() alike. The integer -3 reaches the setter
// as the float "-3.", and "nan" passes through as a symbol.
TEST_F(StandIn, ClipRunsBeforeTheSetterButNotOnDirectCalls) {
  auto obj = make("test.probe~ @level 50");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"level 10."}));
  obj->send("level -3");             // an integer atom arrives as a float
  obj->send("level nan");            // a symbol passes unchanged
  EXPECT_EQ(g_seen.back(), "level nan");
  obj->set("count", {[] { t_atom a; atom_setfloat(&a, 4.7); return a; }()});
  // 4.7 lies inside 0..5, so it is only truncated, to 4.
  EXPECT_EQ(obj->get_long("count"), 4);  // long attribute: clamped, then truncated
  obj->send("count 99");
  EXPECT_EQ(obj->get_long("count"), 5);
  obj->send("raw 1e9");
  EXPECT_EQ(obj->get_float("raw"), 1e9);  // no clip declared
  t_atom v;
  atom_setfloat(&v, 99);
  probe_level_set(obj->as<probe>(), nullptr, 1, &v);  // a direct call is not clipped
  EXPECT_EQ(obj->as<probe>()->level, 99);
  EXPECT_EQ(g_seen[1], "level -3.");
}

// 257 stores 1 (its low eight bits); -1 reads back as -1; 2.9 truncates to 2.
TEST_F(StandIn, CharAttributeStoresTheLowEightBits) {
  auto obj = make("test.probe~ @sw 257");
  EXPECT_EQ(obj->as<probe>()->sw, 1);
  obj->send("sw -1");
  EXPECT_EQ(obj->get_long("sw"), -1);
  obj->send("sw 2.9");
  EXPECT_EQ(obj->get_long("sw"), 2);
}

TEST_F(StandIn, GetterProtocolAndOutOfMemory) {
  auto obj = make("test.probe~ @level 2.5");
  t_max_err err = 1;
  auto v = obj->get("level", &err);
  EXPECT_EQ(err, MAX_ERR_NONE);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(atom_getfloat(&v[0]), 2.5);

  long live = tavik::Host::get().sysmem_live();
  // Makes the next sysmem allocation fail, which is the getter's own one-atom buffer.
  tavik::Host::get().fail_sysmem_at(1);
  v = obj->get("level", &err);
  EXPECT_EQ(err, MAX_ERR_OUT_OF_MEM);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(tavik::Host::get().sysmem_live(), live);  // the host released every getter atom
}

TEST_F(StandIn, AttributeArgumentsAndTheirErrors) {
  // "first" is not an @ argument. "nosuch" gets one console line and its 3 is skipped, "@level"
  // with no value reaches the setter empty, and "@count 2 3" stores 2.
  auto obj = make("test.probe~ first @nosuch 3 @level @count 2 3");
  EXPECT_EQ(obj->get_long("count"), 2);  // extra atoms after the first are the setter's affair
  auto lines = obj->console();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "test.probe~: no attribute named \"nosuch\"");
  EXPECT_TRUE(g_seen.empty());  // "@level" alone reaches the setter with no atoms
}

// A lone number goes to "int" and several numbers go to "list". Refusals each print exactly one
// line: an unknown selector, an A_CANT method such as dsp64, a wrong argument type, and a missing
// argument. Extra arguments are still delivered, but with a warning line.
TEST_F(StandIn, MessagesRouteAndRefuseWithALine) {
  auto obj = make("test.probe~");
  EXPECT_TRUE(obj->send("bang"));
  EXPECT_TRUE(obj->send("name foo"));
  EXPECT_TRUE(obj->send("7"));
  EXPECT_TRUE(obj->send("1 2 3"));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"bang", "name foo", "int 7", "list 3"}));
  struct Case {
    const char* msg;
    const char* line;
  } refused[] = {
      {"nosuch 1", "test.probe~: doesn't understand \"nosuch\""},
      {"dsp64", "test.probe~: doesn't understand \"dsp64\""},
      {"name 3", "test.probe~: bad argument for message \"name\""},
      {"name", "test.probe~: missing argument for message \"name\""},
  };
  for (auto& r : refused) {
    tavik::Host::get().clear_log();
    EXPECT_FALSE(obj->send(r.msg)) << r.msg;
    auto lines = obj->console();
    ASSERT_EQ(lines.size(), 1u) << r.msg;
    EXPECT_EQ(lines[0].text, r.line);
  }
  tavik::Host::get().clear_log();
  EXPECT_TRUE(obj->send("bang extra"));
  EXPECT_EQ(obj->console().at(0).text, "test.probe~: extra arguments for message \"bang\"");
}

// Outlet indices count from the left, so the outlet created first (the right one) has index 1.
TEST_F(StandIn, OutletsAreCreatedRightToLeft) {
  auto obj = make("test.probe~");
  probe* x = obj->as<probe>();
  EXPECT_EQ(x->right->index(), 1);
  EXPECT_EQ(x->left->index(), 0);
  t_atom a;
  atom_setlong(&a, 5);
  outlet_anything(x->right, gensym("dump"), 1, &a);
  auto msgs = obj->messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].outlet, 1);
  EXPECT_EQ(msgs[0].text(), "dump 5");
  // Output sent from a message handler is recorded as sent on the main thread.
  EXPECT_EQ(msgs[0].thread, tavik::Thread::main);
}

TEST_F(StandIn, DeferredWorkRunsOnPumpAndDiesWithItsObject) {
  auto obj = make("test.probe~");
  obj->send("defer");
  EXPECT_TRUE(g_seen.empty());  // not inside the message
  tavik::Host::get().pump();
  EXPECT_EQ(g_seen.back(), "later");
  obj->send("defer");
  // Freeing the object drops its queued deferred call, so pump has nothing left to run.
  obj.reset();
  EXPECT_EQ(tavik::Host::get().pending(), 0u);
}

// The first locked change reaches the probe through the view. After detachy, the visible change
// detaches the probe during the walk, and the walk must survive that; the later change is not
// delivered.
TEST_F(StandIn, ViewNotificationsSurviveADetachDuringTheWalk) {
  auto a = make("test.probe~");
  a->send("attach");
  a->set_locked(true);
  EXPECT_EQ(g_seen.back(), "attr_modified locked from view");
  a->send("detachy");
  a->set_visible(false);  // detaches inside the notification
  a->set_visible(true);   // no longer attached: not told
  EXPECT_EQ(g_seen.back(), "attr_modified visible from view");
  EXPECT_EQ(a->as<probe>()->view, nullptr);
}

TEST_F(StandIn, ANeverOpenedPatcherHasNoView) {
  auto a = make("test.probe~", tavik::PatcherOptions{.view_open = false});
  a->send("attach");
  EXPECT_EQ(a->as<probe>()->view, nullptr);
  a->free_view();  // nothing to free, nothing told
}

// dsp_start sends inputchanged for each inlet before dsp64. Perform sees all signal channels
// followed by all key channels, so {4, 2} gives 6 inputs; an unconnected key inlet, as in {1, 0},
// still supplies one silent channel, giving 2.
TEST_F(StandIn, MultichannelLayoutAndDspStart) {
  auto obj = make("test.probe~");
  obj->dsp_start(44100, 16, {4, 2});
  // inputchanged per inlet, then dsp64 asking inlet 0's count.
  ASSERT_GE(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0], "inputchanged 0 4");
  EXPECT_EQ(g_seen[1], "inputchanged 1 2");
  EXPECT_EQ(g_seen[2], "dsp64 4 blk 16");
  EXPECT_EQ(obj->out_chans(0), 3);  // from "multichanneloutputs"
  for (int c = 0; c < 4; ++c) std::fill(obj->in(0, c), obj->in(0, c) + 16, 100.0 + c);
  for (int c = 0; c < 2; ++c) std::fill(obj->in(1, c), obj->in(1, c) + 16, 200.0 + c);
  obj->run();
  EXPECT_EQ(g_seen.back(), "perform 6 3 16");
  EXPECT_EQ(obj->out(0, 0)[0], 100.0);
  EXPECT_EQ(obj->out(0, 2)[15], 102.0 + 20.0);
  // The key channels follow the signal channels in one array.
  obj->dsp_start(44100, 16, {1, 0});
  EXPECT_EQ(obj->in_chans(1), 1);  // unconnected: one channel of silence
  obj->run();
  EXPECT_EQ(g_seen.back(), "perform 2 3 16");
  EXPECT_EQ(obj->in(1, 0)[3], 0.0);

  // Disabled, perform writes nothing, and the output keeps the harness's kUntouched marker.
  obj->set_disabled(true);
  obj->run();
  EXPECT_EQ(obj->out(0, 0)[0], tavik::kUntouched);
}

TEST_F(StandIn, PerformRunsInTheAudioContextWithFlushToZero) {
  auto obj = make("test.probe~");
  obj->dsp_start(48000, 8, {1, 1});
  // Perform runs with denormals treated as zero, so 1e-310 plus 0 comes out as exactly 0.
  obj->in(0, 0)[0] = 1e-310;  // subnormal: read as zero with denormals-are-zero
  obj->run();
  EXPECT_EQ(obj->out(0, 0)[0], 0.0);
}

TEST_F(StandIn, AllocationFailuresCanBeInjected) {
  // Only the next object allocation fails; the make that follows succeeds.
  tavik::Host::get().fail_object_alloc_at(1);
  std::string err;
  EXPECT_EQ(tavik::Object::create("test.probe~", &err), nullptr);
  EXPECT_NE(err.find("could not create"), std::string::npos);
  EXPECT_TRUE(make("test.probe~"));  // only that one failed
  // Counts sysmem allocations from here: the first succeeds and the second returns null.
  tavik::Host::get().fail_sysmem_at(2);
  void* first = sysmem_newptr(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(sysmem_newptr(8), nullptr);
  sysmem_freeptr(first);
  void* q = sysmem_newptrclear(16);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(static_cast<char*>(q)[15], 0);
  sysmem_freeptr(q);
}

// Each refusal must name its cause: a class that is not registered, a path-like name, an unclosed
// quote, and text that does not start with a symbol, including empty text.
TEST_F(StandIn, UnknownAndMalformedBoxes) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"no.such~", "no such object"},
      {"../etc/passwd", "not a class name"},
      {"\"unterminated", "unterminated"},
      {"42", "must start with a class name"},
      {"", "must start with a class name"},
  };
  for (auto& c : cases) {
    std::string err;
    EXPECT_EQ(tavik::Object::create(c.text, &err), nullptr) << c.text;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.text << " -> " << err;
  }
}

TEST_F(StandIn, AttributeAttributesKeepQuotedItemsWhole) {
  auto obj = make("test.probe~");
  // The enumvals attribute kept from probe_main's parse, read back through the class's level
  // attribute.
  const standin::AttrAttr* aa = obj->cls()->find_attr(gensym("level"))->find("enumvals");
  ASSERT_NE(aa, nullptr);
  EXPECT_EQ(tavik::atoms_text(aa->value), "basic smooth hard \"smooth hard\"");
  EXPECT_EQ(aa->value.size(), 4u);
}

}  // namespace
