// Creation: no-box classes, box text of every shape, and many creations and
// frees with DSP running and deferred work queued.
#include <memory>
#include <string>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

// Records the class as no-box, then tries both ways an object could appear: a box made from the
// class name, and a direct call of the constructor. Either one yielding an object is a finding.
void Validator::check_nobox(t_class* c) {
  rep_.nobox = true;
  step("nobox");
  std::string err;
  if (auto o = Object::create(cls_, &err)) find("nobox", "a box of a no-box class made an object");
  ++rep_.creations;
  // The constructor is called in the (symbol, count, atoms) shape, with the class name and no
  // arguments; a null mnew skips the call, and anything returned is freed again with object_free.
  auto ctor = reinterpret_cast<void* (*)(t_symbol*, long, t_atom*)>(c->mnew);
  if (void* x = ctor ? ctor(c->name, 0, nullptr) : nullptr) {
    find("nobox", "the constructor of a no-box class returned an object");
    object_free(x);
  }
}

void Validator::try_box(const std::string& args, const std::string& check) {
  // A box that fails to build has nothing to exercise. After it is built, the deferred queue is
  // pumped between two runs, so work queued during construction runs while DSP is live. The object
  // is dropped at the end, so each box text starts from a fresh object.
  if (!create(args, check)) return;
  basic_dsp();
  run(64, Sig::noise, Sig::noise, check);
  Host::get().pump();
  run(64, Sig::square, Sig::noise, check);
  get_all(check);
  obj_.reset();
}

void Validator::creation() {
  const std::string check = "create";
  if (!allowed(check)) return;
  std::string longname(300, 'k');
  // The fixed texts cover no text at all, words, integers and floats, negatives, zero, large
  // counts, empty and spaced quoted symbols, a 300-character word, several words, bare "@" markers
  // and an unknown attribute both as the only word and after a name.
  std::vector<std::string> boxes = {"", "drums", "12", "2.5", "-1", "0", "48", "49", "1000000", "\"\"", "\"two words\"",
                                    longname, "a b c 1 2 3", "@", "@@", "@ 1 2", "@nosuchattr 1", "name @nosuchattr"};
  // Five malformed forms per attribute. "1e999" overflows a double when parsed, so it arrives as
  // an infinite value. The last form names the same attribute twice in one box.
  for (auto& a : cls_ptr_->attrs) {
    std::string n = a->name->s_name;
    boxes.push_back("x @" + n);                     // no value
    boxes.push_back("x @" + n + " foo");            // a symbol where a number belongs
    boxes.push_back("x @" + n + " 1 2 3 foo");      // too many
    boxes.push_back("x @" + n + " 1e999");          // typed infinity
    boxes.push_back("x @" + n + " -1e999 @" + n + " 0");
  }
  // Every attribute at once: inside, at and outside the clip.
  for (int which = 0; which < 4; ++which) {
    std::string s = "all";
    for (auto& a : cls_ptr_->attrs) {
      if (!allowed("attr:" + std::string(a->name->s_name))) continue;
      double lo = a->use_min ? a->min : -1, hi = a->use_max ? a->max : 1;
      // Four passes: 0 is the midpoint, 1 the lower bound, 2 the upper bound, and 3 lies a million
      // outside on a random side. A missing bound counts as -1 or 1, so an unbounded attribute
      // gets 0 in pass 0. Non-float64 attributes are truncated to long: with bounds 0 and 10, pass
      // 0 gives 5.
      double v = which == 0 ? 0.5 * (lo + hi) : which == 1 ? lo : which == 2 ? hi : (rng_.chance(0.5) ? lo - 1e6 : hi + 1e6);
      s += " @" + std::string(a->name->s_name) + " " + atoms_text({attr_type(*a) == "float64" ? flt(v) : lng(static_cast<long>(v))});
    }
    boxes.push_back(s);
  }
  // Each attribute alone with each of its values (a sample of them in CI).
  std::vector<std::string> singles;
  for (auto& a : cls_ptr_->attrs)
    for (auto& v : attr_values(*a, false))
      singles.push_back("one @" + std::string(a->name->s_name) + (v.empty() ? "" : " " + atoms_text(v)));
  // Outside a full run, random entries are removed until 40 remain; the survivors keep their
  // order.
  if (!opt_.full)
    while (singles.size() > 40) singles.erase(singles.begin() + static_cast<long>(rng_.below(singles.size())));
  boxes.insert(boxes.end(), singles.begin(), singles.end());
  // Drops any box that names a disallowed attribute followed by a space. A bare "x @name" with no
  // value has no trailing space, so it is kept.
  std::erase_if(boxes, [&](const std::string& b) {
    for (auto& a : cls_ptr_->attrs)
      if (b.find("@" + std::string(a->name->s_name) + " ") != std::string::npos && !allowed("attr:" + std::string(a->name->s_name)))
        return true;
    return false;
  });
  for (auto& b : boxes) {
    // Marks where this box's events begin, so the search below only sees lines that this box
    // produced.
    size_t log0 = standin::World::get().log.size();
    try_box(b, check);
    // A class with no attribute reads no creation argument at all (the
    // envelope follower), and ignoring an `@` word is then its right.
    if (b.find("@nosuchattr") != std::string::npos && !cls_ptr_->attrs.empty()) {
      bool said = false;
      auto& log = standin::World::get().log;
      for (size_t i = log0; i < log.size(); ++i)
        said |= log[i].kind == standin::Event::object_error && log[i].text.find("nosuchattr") != std::string::npos;
      if (!said) find(check, "\"" + b + "\": the unknown attribute was not named in an error line", "unknown attribute silent");
    }
  }
}

void Validator::lifecycle() {
  if (!allowed("lifecycle")) return;
  // Each cycle builds one object with a random subset of attribute values and may start DSP, free
  // the view or pump the queue. It then keeps the object alive among up to three others.
  const long cycles = opt_.full ? 1000 : 150;
  std::vector<std::unique_ptr<Object>> alive;
  for (long k = 0; k < cycles; ++k) {
    trim_log();
    std::string args = "life";
    for (auto& a : cls_ptr_->attrs)
      if (rng_.chance(0.3) && allowed("attr:" + std::string(a->name->s_name))) {
        auto vals = attr_values(*a, false);
        // attr_values always yields entries (the infinities and symbols at least), so the random
        // index is in range.
        auto& v = vals[rng_.below(vals.size())];
        args += " @" + std::string(a->name->s_name) + (v.empty() ? "" : " " + atoms_text(v));
      }
    if (!create(args, "lifecycle")) continue;
    if (cls_ptr_->dsp && rng_.chance(0.8)) {
      dsp(rng_.pick(kRates), rng_.pick(std::vector<long>{1, 64, 512}), default_chans());
      run(vs_, Sig::noise, Sig::noise, "lifecycle");
    }
    if (rng_.chance(0.3)) obj_->free_view();
    if (rng_.chance(0.3)) Host::get().pump();
    alive.push_back(std::move(obj_));
    // Freed in random order, some with their deferred work still queued.
    while (alive.size() > 3 || (!alive.empty() && rng_.chance(0.4))) {
      step("lifecycle: free");
      alive.erase(alive.begin() + static_cast<long>(rng_.below(alive.size())));
    }
    if (rng_.chance(0.5)) Host::get().pump();
  }
  alive.clear();
  Host::get().pump();
  // After every object is freed and the queue pumped, any item still pending counts as a finding.
  if (Host::get().pending() != 0) find("lifecycle", std::to_string(Host::get().pending()) + " deferred items left after every object was freed");
}

}  // namespace tavik::validate
