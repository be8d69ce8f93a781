// Every attribute and every message, with good, edge and ill-typed values,
// and the queries a host itself makes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

// ---------------------------------------------------------------- what to send

std::vector<std::vector<t_atom>> Validator::attr_values(const standin::Attr& a, bool with_nan) const {
  std::vector<std::vector<t_atom>> out;
  std::string type = attr_type(a);
  // Integer-typed attributes get the value truncated to a long atom; others get a float.
  auto num = [&](double v) { out.push_back({type == "long" || type == "char" ? lng(static_cast<t_atom_long>(v)) : flt(v)}); };
  auto both = [&](double v) {
    out.push_back({flt(v)});
    // Each value is sent as a float and, only when its magnitude is below 9e18, also cast to a
    // long. So 1e300 is sent as a float only.
    if (std::abs(v) < 9e18) out.push_back({lng(static_cast<t_atom_long>(v))});
  };
  if (a.use_min && a.use_max) {
    // With bounds 0 and 10, this gives 0 and 10 both ways, 5 and 2.5 in the attribute's own type,
    // then -1, 11, -1e9 and 1e9+10 both ways.
    both(a.min), both(a.max), num(0.5 * (a.min + a.max)), num(a.min + 0.25 * (a.max - a.min));
    both(a.min - 1), both(a.max + 1), both(a.min - 1e9), both(a.max + 1e9);
  } else if (a.use_min) {
    both(a.min), both(a.min + 1), both(a.min - 1), both(a.min + 1e6), both(a.min - 1e9);
  } else if (a.use_max) {
    both(a.max), both(a.max - 1), both(a.max + 1), both(a.max - 1e6), both(a.max + 1e9);
  } else {
    both(0), both(1), both(-1), both(0.5), both(100), both(-100), both(1e6), both(-1e6), both(1e300), both(-1e300);
  }
  // Char attributes also get values at and past the edges of a byte.
  if (type == "char") both(255), both(256), both(128), both(-128);
  out.push_back({flt(HUGE_VAL)});
  out.push_back({flt(-HUGE_VAL)});
  out.push_back({sy("foo")});
  out.push_back({sy("")});
  // The empty list, then the two bounds as one two-atom list (or 0 and 1 when unbounded), then a
  // mixed symbol-float-long list.
  out.push_back({});
  out.push_back({flt(a.use_min ? a.min : 0), flt(a.use_max ? a.max : 1)});
  out.push_back({sy("x"), flt(1.5), lng(2)});
  if (const standin::AttrAttr* e = a.find("enumvals")) {
    for (auto& v : e->value) out.push_back({v});
    // Indices run from one below the first entry to one past the last: 3 entries give -1, 0, 1, 2
    // and 3.
    for (long i = -1; i <= static_cast<long>(e->value.size()); ++i) out.push_back({lng(i)});
  }
  // NaN is only added on request, since callers handle it separately.
  if (with_nan) out.push_back({flt(std::nan(""))});
  return out;
}

std::vector<t_atom> Validator::random_atoms(size_t n) {
  std::vector<t_atom> v;
  for (size_t i = 0; i < n; ++i) {
    // Six equally likely kinds: small longs in -10..10, floats within ±100, special doubles
    // (signed zero, huge, infinite, subnormal), extreme longs, awkward symbols, and floats from
    // rng_.unit().
    switch (rng_.below(6)) {
      case 0: v.push_back(lng(static_cast<t_atom_long>(rng_.below(21)) - 10)); break;
      case 1: v.push_back(flt(rng_.bipolar() * 100)); break;
      case 2: v.push_back(flt(rng_.pick(std::vector<double>{0.0, -0.0, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, 1e-310}))); break;
      case 3: v.push_back(lng(rng_.pick(std::vector<t_atom_long>{0, 1, -1, 48, 49, 1000000, -1000000,
                                                                  std::numeric_limits<t_atom_long>::max(),
                                                                  std::numeric_limits<t_atom_long>::min()}))); break;
      case 4: v.push_back(sy(rng_.pick(std::vector<const char*>{"foo", "", "set", "maxdump", "@thresh", "smooth hard", ";"}))); break;
      default: v.push_back(flt(rng_.unit())); break;
    }
  }
  return v;
}

std::vector<std::vector<t_atom>> Validator::message_args(const standin::Method& m) {
  std::vector<std::vector<t_atom>> out;
  const auto& t = m.types;
  // A-GIMME methods take any list, so they get a fixed set of shapes plus random lists of 8 and
  // 300 atoms and 500 bipolar floats.
  if (!t.empty() && t[0] == A_GIMME) {
    out = {{}, {lng(0)}, {lng(1)}, {lng(-1)}, {lng(1000000)}, {flt(0.5)}, {flt(-1e9)}, {flt(HUGE_VAL)}, {sy("foo")},
           {sy("")}, {lng(1), lng(2)}, {sy("a"), flt(1), lng(2)}};
    out.push_back(random_atoms(8));
    out.push_back(random_atoms(300));
    std::vector<t_atom> many;
    for (int i = 0; i < 500; ++i) many.push_back(flt(rng_.bipolar()));
    out.push_back(many);
    return out;
  }
  auto good = [](short type) {
    return type == A_SYM ? sy("foo") : type == A_LONG ? lng(1) : flt(0.5);
  };
  std::vector<t_atom> exact;
  for (short type : t) exact.push_back(good(type));
  out.push_back(exact);
  // For (A_LONG, A_SYM): the exact list is {1, foo}, there are 6 numeric and 3 symbol variants,
  // {1} is missing an argument, and {1, foo, 7} and {1, foo, 7, extra} carry extras. That makes 13
  // lists.
  for (size_t k = 0; k < t.size(); ++k) {  // every argument at its edges and wrongly typed
    for (t_atom v : t[k] == A_SYM ? std::vector<t_atom>{sy(""), lng(3), flt(2.5)}
                                  : std::vector<t_atom>{lng(0), lng(-1), lng(std::numeric_limits<t_atom_long>::max()),
                                                        flt(-1e300), flt(HUGE_VAL), sy("foo")}) {
      auto e = exact;
      e[k] = v;
      out.push_back(e);
    }
  }
  if (!t.empty()) out.push_back(std::vector<t_atom>(exact.begin(), exact.end() - 1));  // missing
  auto extra = exact;
  extra.push_back(lng(7));
  out.push_back(extra);
  // The second extra is appended to the same vector, so the last list carries two extras.
  extra.push_back(sy("extra"));
  out.push_back(extra);
  return out;
}

// The messages a user can send, in name order (the registry's order is by address).
std::vector<std::pair<t_symbol*, const standin::Method*>> Validator::user_methods() const {
  std::vector<std::pair<t_symbol*, const standin::Method*>> v;
  for (auto& [s, m] : cls_ptr_->methods)
    if (!(m.types.size() == 1 && m.types[0] == A_CANT)) v.push_back({s, &m});
  // Sorting by name text gives the same order on every run, which the pointer-keyed map does not.
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return std::string(a.first->s_name) < b.first->s_name; });
  return v;
}

// One message, routed as the host does: numbers as typed text, "anything" as unknown selectors.
void Validator::send_method(t_symbol* sel, const std::vector<t_atom>& args, const std::string& check) {
  std::string name = sel->s_name;
  // Symbols are stripped, and a default number is used when none remain. A list gets at least two
  // numbers, while int and float keep one: "list" with {foo} sends "3 2", "float" with none sends
  // "0.25". The result goes out as typed text.
  if (name == "int" || name == "float" || name == "list") {
    std::vector<t_atom> nums;
    for (auto& a : args)
      if (a.a_type != A_SYM) nums.push_back(a);
    if (nums.empty()) nums.push_back(name == "float" ? flt(0.25) : lng(3));
    if (name == "list" && nums.size() < 2) nums.push_back(lng(2));
    if (name != "list") nums.resize(1);
    send_text(atoms_text(nums), check);
  } else if (name == "anything") {
    // The selector is drawn at random from names that no class is expected to register; the
    // arguments are passed through unchanged.
    send(gensym(rng_.pick(std::vector<const char*>{"nosuchmessage", "Thresh", "foo", "1x", ""})), args, check);
  } else {
    send(sel, args, check);
  }
}

// What a host itself calls: help texts for every inlet and outlet, and the
// channel-count questions with the counts in force.
void Validator::host_queries(const std::string& check) {
  const standin::Method* mc_out = cls_ptr_->find_method("multichanneloutputs");
  const standin::Method* changed = cls_ptr_->find_method("inputchanged");
  note("host asks assist, inputchanged, multichanneloutputs");
  step(check + ": host queries");
  // k 1 asks about inlets (at least one, even with no signal inlet), k 2 about outlets. An answer
  // of 511 characters or more is treated as having filled the buffer.
  for (long k = 1; k <= 2; ++k)
    for (long i = 0; i < (k == 1 ? std::max(1L, nsig_) : noutlets_); ++i) {
      std::string s = obj_->assist(k, i);
      ++rep_.messages;
      if (s.size() >= 511) find(check, "assist " + std::to_string(k) + " " + std::to_string(i) + " filled the whole buffer", "assist overflow");
    }
  // inputchanged is only called once DSP has started (sr_ > 0), with each inlet's current channel
  // count.
  if (mc_ && changed && sr_ > 0)
    for (long i = 0; i < nsig_; ++i) {
      reinterpret_cast<long (*)(t_object*, long, long)>(changed->fn)(obj_->rec(), i, obj_->in_chans(static_cast<int>(i)));
      ++rep_.messages;
    }
  if (mc_out)
    for (long o = 0; o < nsigout_; ++o) {
      long n = reinterpret_cast<long (*)(t_object*, long)>(mc_out->fn)(obj_->rec(), o);
      ++rep_.messages;
      // Only a disagreement counts, while DSP runs and both counts are positive.
      if (sr_ > 0 && n != obj_->out_chans(static_cast<int>(o)) && obj_->out_chans(static_cast<int>(o)) > 0 && n > 0)
        find(check, "multichanneloutputs " + std::to_string(o) + " answered " + std::to_string(n) + " while DSP runs with " +
                        std::to_string(obj_->out_chans(static_cast<int>(o))), "channel count changed without a DSP start");
    }
}

// ---------------------------------------------------------------- phases

void Validator::attributes() {
  if (!create("attrs", "attr")) return;
  basic_dsp();
  for (auto& ap : cls_ptr_->attrs) {
    standin::Attr& a = *ap;
    std::string check = "attr:" + std::string(a.name->s_name);
    if (!allowed(check)) continue;
    // A tainted or lost object is rebuilt and restarted before the next value, so one bad value
    // does not hide the rest.
    for (auto& v : attr_values(a, false)) {
      if (tainted_ || !obj_) {
        create("attrs", check);
        basic_dsp();
      }
      set(a, v, check);
      // 20 ms, so that smoothed values and the gain have moved.
      for (int k = 0; k < 15 && !tainted_; ++k) run(64, Sig::noise, Sig::square, check);
      if (!tainted_) get_all(check);
    }
    // A value that is not a number may upset the output, but a good value
    // afterwards must bring it back within a second.
    std::string nan_check = "attr-nan:" + std::string(a.name->s_name);
    if (!allowed(nan_check)) continue;
    create("attrs", nan_check);
    basic_dsp();
    // The current value is read before NaN goes in, so it can be restored afterwards.
    auto saved = obj_->get(a.name->s_name);
    set(a, {flt(std::nan(""))}, nan_check);
    // Output faults before grace_until_ are excused with grace_reason_. Running 50 ms past it
    // shows whether the output came back.
    grace_until_ = t_ + 64.0 / 48000.0 + 1.0;  // the NaN vector, then the grace second
    grace_reason_ = "the attribute had a number again";
    run(64, Sig::noise, Sig::noise, nan_check);
    set(a, saved, nan_check);
    while (t_ < grace_until_ + 0.05 && !tainted_) run(64, Sig::noise, Sig::noise, nan_check);
    grace_until_ = -1;
    // The NaN object is replaced by a fresh one before the next attribute. An attribute whose NaN
    // check is not allowed skips this and keeps the object.
    create("attrs", check);
    basic_dsp();
  }
  obj_.reset();
}

void Validator::messages() {
  if (!create("messages", "message")) return;
  basic_dsp();
  // Host queries run once on a fresh object before any user message changes it.
  host_queries("message");
  for (auto& [sel, m] : user_methods()) {
    std::string check = "message:" + std::string(sel->s_name);
    if (!allowed(check)) continue;
    for (auto& args : message_args(*m)) {
      if (tainted_ || !obj_) {
        create("messages", check);
        basic_dsp();
      }
      send_method(sel, args, check);
      // Four vectors after each message let the object act on it; the random pump runs deferred
      // replies at varying points.
      for (int k = 0; k < 4 && !tainted_; ++k) run(64, Sig::noise, Sig::noise, check);
      if (rng_.chance(0.2)) Host::get().pump();
    }
  }
  // Messages nobody registered must be refused aloud.
  if (!cls_ptr_->find_method("anything") && allowed("message:unknown")) {
    // A failed rebuild leaves obj_ null, and the sends are skipped.
    if (tainted_ || !obj_) create("messages", "message:unknown");
    if (obj_) {
      send(gensym("nosuchmessage"), {lng(1)}, "message:unknown");
      send(gensym(""), {}, "message:unknown");
    }
  }
  obj_.reset();
}

}  // namespace tavik::validate
