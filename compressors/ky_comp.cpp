// ky.comp~: the one-signal compressor. One plain signal on the left inlet, a
// key on the right; the detector follows one of them. Its gain starts at unity
// at creation and at every DSP start: no fade-in through the release.
#include "dynamics/comp_family.h"

namespace {

struct ky_comp_values : comp_family_defaults {
  static constexpr const char* class_name = "ky.comp~";
  static constexpr const char* banner = "ky.comp~ -> V3.4.1 2022";
  static constexpr assist_texts texts = {
      {"Signal input", "Key in"},
      {"(signal) comp Result", "dump Result"},
  };
  using enum comp_attr;
  using attrs =
      comp_attr_list<thresh, ratio, attack, release, postgain, autocomp, mix, mode, bypass, key, lookahead, meter>;
  static constexpr comp_form form = comp_form::one_signal;
  static constexpr double start_gain = 1.0;
  static constexpr const char* mix_label = "dry/wet";
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { comp_family_setup<ky_comp_values>(); }
