// mcs.ky.comp~: the multichannel compressor. A multichannel signal on the left
// inlet, an optional multichannel key on the right; one detector follows every
// channel of the chosen inlet (or its first channel alone, "hoa") and every
// channel gets the same gain. It is the template of the compressor family: its
// values are the family's defaults.
#include "compressors/comp_family.h"

namespace {

struct comp_values : comp_family_defaults {
  static constexpr const char* class_name = "mcs.ky.comp~";
  static constexpr const char* banner = "mcs.ky.comp~ -> V3.1.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      .outlet = {"(multi-channel signal) lim result", "dump Result"},
  };
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      comp_rows::thresh.at("0", 0),
      comp_rows::ratio.at("-1", 1),
      comp_rows::attack(attack_max).at("-2", 2),
      comp_rows::release(release_max_at_load).at("-3", 3),
      comp_rows::postgain.at("-4", 4),
      comp_rows::autocomp.at("-5", 5),
      comp_rows::mix(mix_label).at("-6", 6),
      comp_rows::mode.at("-7", 7),
      comp_rows::bypass.at("-8", 8),
      comp_rows::hoa.at("-9", 9),
      comp_rows::key.at("-10", 10),
      comp_rows::lookahead.at("-11", 11),
      comp_rows::meter.at("-12", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, comp_values>(); }
