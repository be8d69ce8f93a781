// Runs a script of messages and vectors through ky.line~ and the independent
// model side by side, and compares every ramp and gate sample to the last bit
// and every "mute" message, with the vector it came with.
//
// A step is a message as typed ("list 1 1000", "set", "bang", "foo 1 2"),
// "tmode N" (the attribute), "run N" (N vectors), or "dsp SR VS". Words that
// read as numbers become float atoms ("nan" and "inf" included), the rest
// symbols; "int N" sends an integer atom.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/family/checks.h"
#include "host/harness.h"
#include "ramp_generator/line_model.h"

namespace linescript {

inline std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

inline bool number(const std::string& w, double* v) {
  char* end = nullptr;
  *v = std::strtod(w.c_str(), &end);
  return end && *end == '\0' && end != w.c_str();
}

inline std::vector<t_atom> atoms(const std::vector<std::string>& w, size_t from) {
  std::vector<t_atom> a;
  for (size_t i = from; i < w.size(); ++i) {
    t_atom at;
    double v;
    if (number(w[i], &v)) atom_setfloat(&at, v);
    else atom_setsym(&at, gensym(w[i].c_str()));
    a.push_back(at);
  }
  return a;
}

inline std::vector<linemodel::Atom> model_atoms(const std::vector<t_atom>& a) {
  std::vector<linemodel::Atom> m;
  for (const t_atom& at : a) m.push_back({at.a_type == A_SYM, at.a_type == A_SYM ? 0.0 : atom_getfloat(&at)});
  return m;
}

// A "mute" message and the vector it came with: the one whose perform sent
// it, or, for one a message sent, the next vector to run.
struct Mute {
  long flag, vector;
  bool operator==(const Mute&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Mute& m) {
  return o << "mute " << m.flag << " @" << m.vector;
}

struct LineRun {
  std::unique_ptr<tavik::Object> obj;
  linemodel::Model model;
  std::vector<long> mutes_expected;
  std::vector<Mute> timed_expected;
  std::vector<long> seen_at;  // the vector of each outlet message so far
  long vectors = 0;           // run so far
  long vs = 64;
  bool dsp = false;
  long frames = 0;  // frames compared so far
  std::vector<double> ramp, gate;  // everything the object wrote, in order

  explicit LineRun(const std::string& box = "ky.line~") : obj(family::make(box)) {}

  void step(const std::string& text) {
    SCOPED_TRACE(text);
    const auto w = words(text);
    ASSERT_FALSE(w.empty());
    const std::string& sel = w[0];
    if (sel == "run") {
      const long count = std::atol(w.at(1).c_str());
      for (long v = 0; v < count; ++v) vector();
      return;
    }
    if (sel == "dsp") {
      model.sr = std::atof(w.at(1).c_str());
      vs = std::atol(w.at(2).c_str());
      obj->dsp_start(model.sr, vs);
      dsp = true;
      return;
    }
    if (sel == "tmode") {
      const long v = std::atol(w.at(1).c_str());
      t_atom a;
      atom_setlong(&a, v);
      obj->set("tmode", {a});
      model.tmode = v;
      return;
    }
    if (sel == "int") {
      const long v = std::atol(w.at(1).c_str());
      t_atom a;
      atom_setlong(&a, v);
      obj->send(gensym("int"), {a});
      model.y = static_cast<double>(v);
      return;
    }
    const auto args = atoms(w, 1);
    obj->send(gensym(sel.c_str()), args);
    const auto m = model_atoms(args);
    int mute = -1;
    if (sel == "list") mute = model.list(m);
    else if (sel == "set") mute = model.set(m);
    else if (sel == "bang") mute = model.bang();
    else if (sel == "stop") model.stopped = true;
    else if (sel == "pause") model.paused = true;
    else if (sel == "resume" || sel == "next") model.paused = false;
    else if (sel == "float") {
      if (std::isfinite(m.at(0).v)) model.y = linemodel::clamped(m.at(0).v);
    } else model.parse(m);
    if (mute >= 0) {
      mutes_expected.push_back(mute);
      timed_expected.push_back({mute, vectors});
    }
  }

  void script(std::initializer_list<const char*> steps) {
    for (const char* s : steps) {
      step(s);
      if (::testing::Test::HasFailure()) return;
    }
  }

  void vector() {
    if (!dsp) step("dsp 48000 64");
    std::vector<double> r, g;
    if (model.run(vs, r, g)) {
      mutes_expected.push_back(1);
      timed_expected.push_back({1, vectors});
    }
    note_messages();
    obj->run();
    note_messages();
    ++vectors;
    const double* o_r = obj->out(0, 0);
    const double* o_g = obj->out(1, 0);
    for (long i = 0; i < vs; ++i) {
      ramp.push_back(o_r[i]);
      gate.push_back(o_g[i]);
      if (o_r[i] != r[i] || o_g[i] != g[i]) {
        ADD_FAILURE() << "frame " << frames + i << ": ramp " << o_r[i] << " gate " << o_g[i] << ", model ramp "
                      << r[i] << " gate " << g[i];
        return;
      }
    }
    frames += vs;
  }

  // The flags of the "mute" messages sent so far.
  std::vector<long> mutes() const {
    std::vector<long> f;
    for (const auto& m : obj->messages()) {
      EXPECT_EQ(m.selector, "mute");
      EXPECT_EQ(m.outlet, 2);
      EXPECT_EQ(m.atoms.size(), 1u);
      if (m.atoms.size() == 1) {
        EXPECT_EQ(m.atoms[0].a_type, A_LONG);
        f.push_back(atom_getlong(&m.atoms[0]));
      }
    }
    return f;
  }

  void expect_mutes() { EXPECT_EQ(mutes(), mutes_expected); }

  void note_messages() {
    const size_t sent = obj->messages().size();
    while (seen_at.size() < sent) seen_at.push_back(vectors);
  }

  // The "mute" messages so far with their vectors.
  std::vector<Mute> timed_mutes() {
    note_messages();
    const std::vector<long> flags = mutes();
    std::vector<Mute> t;
    for (size_t k = 0; k < flags.size() && k < seen_at.size(); ++k) t.push_back({flags[k], seen_at[k]});
    return t;
  }

  void expect_timed_mutes() { EXPECT_EQ(timed_mutes(), timed_expected); }

  // Frames from `from` on until the gate first drops.
  long gate_run(long from = 0) const {
    long i = from;
    while (i < static_cast<long>(gate.size()) && gate[static_cast<size_t>(i)] == 1.0) ++i;
    return i - from;
  }
};

}  // namespace linescript
