// ky.comp~: the one-signal compressor. One plain signal on the left inlet, a
// key on the right; the detector follows one of them. Its gain starts at unity
// at creation and at every DSP start: no fade-in through the release.
#include "compressors/comp_family.h"

namespace {

struct ky_comp_values : comp_family_defaults {
  static constexpr const char* class_name = "ky.comp~";
  static constexpr const char* banner = "ky.comp~ -> V3.4.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"Signal input", "Key in"},
      .outlet = {"(signal) comp Result", "dump Result"},
  };
  static constexpr bool one_signal = true;
  static constexpr double start_gain = 1.0;
  static constexpr const char* mix_label = "dry/wet";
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
      comp_rows::key.at("-9", 9),
      comp_rows::lookahead.at("-10", 10),
      comp_rows::meter.at("-11", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, ky_comp_values>(); }
