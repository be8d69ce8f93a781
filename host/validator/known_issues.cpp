// Faults the validator found that wait for their class's owner. Each entry
// keeps its check from running (some crash the process) until the class is
// mended and the entry removed; TAVIK_VALIDATE_KNOWN=1 in the tests, or
// --known in tavik-validate, runs them anyway.
#include "host/validator/validator.h"

namespace tavik::validate {

const std::vector<KnownIssue>& known_issues() {
  static const std::vector<KnownIssue> list = {
      {"ky.drive~", "burst-peak",
       "an infinite burst makes the output far louder than silence in its place would (8 kHz, vector 16: peak "
       "3.93 against 0.072)"},
      {"mcs.ky.drive~", "burst-peak",
       "an infinite burst makes the output louder than silence in its place would (8 kHz, vector 16: peak 7.15 "
       "against 3.54)"},
      {"ky.bfilter~", "burst-peak",
       "after a not-a-number burst the output is up to 0.2 dB louder than with silence in its place (96 kHz, "
       "vector 1: the memory restarts from 0 instead of going on as with silence)"},
  };
  return list;
}

}  // namespace tavik::validate
