// mcs.ky.lim~: the multichannel limiter, the multichannel compressor with the
// limiter's values. A multichannel signal on the left inlet, a multichannel
// key on the right; one detector, one gain for every channel.
#include "limiters/lim_values.h"

namespace {

struct lim_values : lim_family_values {
  static constexpr const char* class_name = "mcs.ky.lim~";
  static constexpr const char* banner = "mcs.ky.lim~ -> V3.5.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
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
      comp_rows::hoa.at("-8", 8),
      comp_rows::key.at("-9", 9),
      comp_rows::lookahead.at("-10", 10),
      comp_rows::meter.at("-11", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, lim_values>(); }
