// The validator: takes one class through everything a host and its users can
// do to it (creation arguments, DSP starts at odd rates, sizes and channel
// counts, hostile signals, every attribute and message with bad arguments,
// random sequences, many frees and re-creations) and collects what went wrong.
// The test binary and tools/tavik-validate both run it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/harness.h"

namespace tavik::validate {

struct Options {
  bool full = false;           // the whole grid and long sequences (the soak)
  uint64_t seed = 0x7a71c0de;  // every random choice comes from here
  bool run_known = false;      // also run the cases listed as known faults
  double hang_seconds = 60;    // one step taking longer than this is a hang
};

// A fault already reported to the class's owner. Its check is not run (it may
// crash the process) until the owner mends it and removes the entry.
struct KnownIssue {
  std::string cls;
  std::string check;  // a check id ("burst-nan", "attr-nan:attack") or a prefix ending in ':'
  std::string fault;
};

struct Finding {
  std::string check;
  std::string kind;     // the symptom's kind: one finding per check and kind
  std::string symptom;  // what happened, the first time
  std::string trail;    // what the object had been through until then
  long count = 1;
};

struct Report {
  std::string cls;
  bool nobox = false;
  long creations = 0, dsp_starts = 0, combos = 0, vectors = 0, messages = 0, attr_sets = 0,
       sequence_steps = 0;
  std::vector<Finding> findings;
  std::vector<std::string> skipped;  // known faults whose checks did not run

  std::string line() const;     // what ran and how many findings
  std::string details() const;  // every finding and skipped known fault, a few lines each
};

// Runs every check on one class. A hang aborts the process with its step.
Report validate_class(const std::string& cls, const Options& opt, const std::vector<KnownIssue>& known);

// The faults of this package's classes that wait for their owners.
const std::vector<KnownIssue>& known_issues();

// Atoms in one expression, for argument lists.
inline t_atom lng(t_atom_long v) { t_atom a; atom_setlong(&a, v); return a; }
inline t_atom flt(double v) { t_atom a; atom_setfloat(&a, v); return a; }
inline t_atom sy(const char* s) { t_atom a; atom_setsym(&a, gensym(s)); return a; }

}  // namespace tavik::validate
