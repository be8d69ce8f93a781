// mcs.ky.gate~: the multichannel on/off gate. One detector over every
// channel of the signal inlet (or of the key inlet, or the first channel
// alone) opens one gain for all channels, holds it, and closes it to the
// floor; no lookahead, no safety stage.
#include "gates/gate_family.h"

namespace {

struct mcs_gate_values : dyn_values {
  static constexpr const char* class_name = "mcs.ky.gate~";
  static constexpr const char* banner = "mcs.ky.gate~ -> V2.2.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      .outlet = {"(multi-channel signal) gated input", "dump Result"},
  };
  static constexpr double attack_max_dsp = 10.0;
  static constexpr ms_rule meter_rule = ms_rule::over_thousand;
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      gate_rows::thresh.at("0", 0),    gate_rows::att.at("-1", 1),     gate_rows::attack.at("-2", 2),
      gate_rows::hold.at("-3", 3),     gate_rows::release.at("-4", 4), gate_rows::postgain.at("-5", 5),
      gate_rows::mix.at("-6", 6),      gate_rows::mode.at("-7", 7),    gate_rows::bypass.at("-8", 8),
      gate_rows::hoa.at("-9", 9),      gate_rows::key.at("-10", 10),   gate_rows::meter.at("-11", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<gate_family, mcs_gate_values>(); }
