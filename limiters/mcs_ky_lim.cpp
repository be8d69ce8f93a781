// mcs.ky.lim~: the multichannel limiter, the multichannel compressor with the
// limiter's values. A multichannel signal on the left inlet, a multichannel
// key on the right; one detector, one gain for every channel.
#include "limiters/lim_values.h"

namespace {

struct lim_values : lim_family_values {
  static constexpr const char* class_name = "mcs.ky.lim~";
  static constexpr const char* banner = "mcs.ky.lim~ -> V3.5.1 2022";
  static constexpr assist_texts texts = {
      {"(multi-channel signal) input", "(multi-channel signal) Key in"},
      {"(multi-channel signal) output", "dump Result"},
  };
  using enum comp_attr;
  using attrs =
      comp_attr_list<thresh, attack, release, postgain, autocomp, mix, mode, bypass, hoa, key, lookahead, meter>;
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { comp_family_setup<lim_values>(); }
