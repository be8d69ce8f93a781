// mcs.ky.egate~: the multichannel expander-gate. One detector over every
// channel of the signal inlet (or of the key inlet, or the first channel
// alone) drives an expander with hold, soft knee and floor; one gain for all
// channels; no lookahead, no safety stage.
#include "gates/egate_family.h"

namespace {

struct mcs_egate_values : dyn_values {
  static constexpr const char* class_name = "mcs.ky.egate~";
  static constexpr const char* banner = "mcs.ky.egate~ -> V2.2.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
  static constexpr double attack_max_dsp = 10.0;
  static inline t_class* cls = nullptr;
  // The orders skip -7.
  static constexpr dyn_attr attrs[] = {
      egate_rows::thresh.at("0", 0),     egate_rows::ratio.at("-1", 1),     egate_rows::att.at("-2", 2),
      egate_rows::hold.at("-3", 3),      egate_rows::attack.at("-4", 4),    egate_rows::release.at("-5", 5),
      egate_rows::postgain.at("-6", 6),  egate_rows::mix.at("-8", 7),       egate_rows::mode.at("-9", 8),
      egate_rows::bypass.at("-10", 9),   egate_rows::hoa.at("-11", 10),     egate_rows::key.at("-12", 11),
      egate_rows::meter.at("-13", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<egate_family, mcs_egate_values>(); }
