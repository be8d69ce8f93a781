// Faults the validator found that wait for their class's owner. Each entry
// keeps its check from running (some crash the process) until the class is
// mended and the entry removed; TAVIK_VALIDATE_KNOWN=1 runs them anyway.
#pragma once

#include <vector>

#include "validator.h"

namespace tavik::validate {

inline const std::vector<KnownIssue>& known_issues() {
  static const std::vector<KnownIssue> list = {
      {"mcs.ky.comp~", "attr:ratio",
       "a symbol (\"ratio foo\", \"@ratio x\") passes the clip and reaches the ratio law as 0, which needs R > 0: "
       "the output is NaN from then on"},
      {"mcs.ky.comp~", "attr-nan:mix",
       "\"mix\" given NaN poisons the dry/wet smoothing: the output stays NaN after a number is set again"},
  };
  return list;
}

}  // namespace tavik::validate
