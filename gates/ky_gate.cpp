// ky.gate~: the one-signal on/off gate. Its single envelope (of the signal
// or the key inlet) passes a one-pole low-pass at 400 Hz before the
// comparison, so that a lone click does not open it.
#include "gates/gate_family.h"

namespace {

struct ky_gate_values : dyn_values {
  static constexpr const char* class_name = "ky.gate~";
  static constexpr const char* banner = "ky.gate~ -> V2.1.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"Signal input", "Key in"},
      .outlet = {"(signal) gated input", "dump Result"},
  };
  static constexpr bool one_signal = true;
  static constexpr double attack_max_dsp = 1000.0;
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      gate_rows::thresh.at("0", 0),    gate_rows::att.at("-1", 1),     gate_rows::attack.at("-2", 2),
      gate_rows::hold.at("-3", 3),     gate_rows::release.at("-4", 4), gate_rows::postgain.at("-5", 5),
      gate_rows::mix.at("-6", 6),      gate_rows::mode.at("-7", 7),    gate_rows::bypass.at("-8", 8),
      gate_rows::key.at("-9", 9),      gate_rows::meter.at("-10", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<gate_family, ky_gate_values>(); }
