// ky.lim~: the one-signal limiter. One plain signal on the left inlet, a key on
// the right; its gain starts at unity, and while its meter is off it reports
// every change of the patcher's background colour for the meter panel.
#include "limiters/lim_values.h"

namespace {

struct ky_lim_values : lim_family_values {
  static constexpr const char* class_name = "ky.lim~";
  static constexpr const char* banner = "ky.lim~ -> V3.4.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"Signal input", "Key in"},
      .outlet = {"(signal) lim result", "dump Result"},
  };
  static constexpr bool one_signal = true;
  static constexpr double start_gain = 1.0;
  static constexpr notify_form notify = notify_form::reports_bgcolor;
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      comp_rows::thresh.at("0", 0),
      comp_rows::attack(attack_max).at("-1", 1),
      comp_rows::release(release_max_at_load).at("-2", 2),
      comp_rows::postgain.at("-3", 3),
      comp_rows::autocomp.at("-4", 4),
      comp_rows::mix(mix_label).at("-5", 5),
      comp_rows::mode.at("-6", 6),
      comp_rows::bypass.at("-7", 7),
      comp_rows::key.at("-8", 8),
      comp_rows::lookahead.at("-9", 9),
      comp_rows::meter.at("-10", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, ky_lim_values>(); }
