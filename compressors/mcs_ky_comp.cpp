// mcs.ky.comp~: the multichannel compressor. A multichannel signal on the left
// inlet, an optional multichannel key on the right; one detector follows every
// channel of the chosen inlet (or its first channel alone, "hoa") and every
// channel gets the same gain. It is the template of the compressor family: its
// values are the family's defaults.
#include "dynamics/comp_family.h"

namespace {

struct comp_values : comp_family_defaults {
  static constexpr const char* class_name = "mcs.ky.comp~";
  static constexpr const char* banner = "mcs.ky.comp~ -> V3.1.1 2022";
  static constexpr assist_texts texts = {
      {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      {"(multi-channel signal) lim result", "dump Result"},
  };
  using enum comp_attr;
  using attrs = comp_attr_list<thresh, ratio, attack, release, postgain, autocomp, mix, mode, bypass, hoa, key,
                               lookahead, meter>;
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { comp_family_setup<comp_values>(); }
