// Faults the validator found that wait for their class's owner. Each entry
// keeps its check from running (some crash the process) until the class is
// mended and the entry removed; TAVIK_VALIDATE_KNOWN=1 runs them anyway.
#pragma once

#include <vector>

#include "validator.h"

namespace tavik::validate {

inline const std::vector<KnownIssue>& known_issues() {
  static const std::vector<KnownIssue> list = {
  };
  return list;
}

}  // namespace tavik::validate
