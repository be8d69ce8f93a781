// mcs.ky.komp~: the reduced multichannel compressor. One multichannel inlet and
// no key; gain compensation always on, dry and wet fixed at one half each, the
// attack limited to 10 ms, and its laws turn milliseconds into samples with a
// division by 1000.
#include "compressors/comp_family.h"

namespace {

struct komp_values : comp_family_defaults {
  static constexpr const char* class_name = "mcs.ky.komp~";
  static constexpr const char* banner = "mcs.ky.komp~ -> V1.5.1 2023";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", nullptr},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
  static constexpr bool key_inlet = false;
  static constexpr notify_form notify = notify_form::view_freed_only;
  static constexpr ms_rule ramp_rule = ms_rule::over_thousand;
  static constexpr ms_rule meter_rule = ms_rule::over_thousand;
  static constexpr bool auto_always = true;
  static constexpr double attack_max = 10.0;
  static constexpr double release_max_at_load = 1000.0;
  static constexpr double start_mix = 50.0, start_wet = 0.5, start_dry = 0.5;
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      comp_rows::thresh.at("0", 0),
      comp_rows::ratio.at("-1", 1),
      comp_rows::attack(attack_max).at("-2", 2),
      comp_rows::release(release_max_at_load).at("-3", 3),
      comp_rows::postgain.at("-4", 4),
      comp_rows::mode.at("-5", 5),
      comp_rows::bypass.at("-6", 6),
      comp_rows::hoa.at("-7", 7),
      comp_rows::lookahead.at("-8", 8),
      comp_rows::meter.at("-9", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, komp_values>(); }
