// ky.egate~: the one-signal expander-gate. Its single envelope (of the
// signal or the key inlet) drives an expander with hold, soft knee and floor.
#include "gates/egate_family.h"

namespace {

struct ky_egate_values : dyn_values {
  static constexpr const char* class_name = "ky.egate~";
  static constexpr const char* banner = "ky.egate~ -> V1.3.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"Signal input", "Key in"},
      .outlet = {"(signal) comp Result", "dump Result"},
  };
  static constexpr bool one_signal = true;
  static constexpr double attack_max_dsp = kEgateAttackMax;
  static inline t_class* cls = nullptr;
  // The orders skip -7.
  static constexpr dyn_attr attrs[] = {
      egate_rows::thresh.at("0", 0),    egate_rows::ratio.at("-1", 1),  egate_rows::att.at("-2", 2),
      egate_rows::hold.at("-3", 3),     egate_rows::attack.at("-4", 4), egate_rows::release.at("-5", 5),
      egate_rows::postgain.at("-6", 6), egate_rows::mix.at("-8", 7),    egate_rows::mode.at("-9", 8),
      egate_rows::bypass.at("-10", 9),  egate_rows::key.at("-11", 10),  egate_rows::meter.at("-12", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<egate_family, ky_egate_values>(); }
