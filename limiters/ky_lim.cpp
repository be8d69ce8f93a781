// ky.lim~: the one-signal limiter. One plain signal on the left inlet, a key on
// the right; its gain starts at unity, and while its meter is off it reports
// every change of the patcher's background colour for the meter panel.
#include "limiters/lim_values.h"

namespace {

struct ky_lim_values : lim_family_values {
  static constexpr const char* class_name = "ky.lim~";
  static constexpr const char* banner = "ky.lim~ -> V3.4.1 2022";
  static constexpr assist_texts texts = {
      {"Signal input", "Key in"},
      {"(signal) lim result", "dump Result"},
  };
  using enum comp_attr;
  using attrs = comp_attr_list<thresh, attack, release, postgain, autocomp, mix, mode, bypass, key, lookahead, meter>;
  static constexpr comp_form form = comp_form::one_signal;
  static constexpr double start_gain = 1.0;
  static constexpr notify_form notify = notify_form::reports_bgcolor;
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { comp_family_setup<ky_lim_values>(); }
