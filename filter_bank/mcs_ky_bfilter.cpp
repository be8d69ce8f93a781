// mcs.ky.bfilter~: the filter bank on a multichannel cord. Every channel runs
// through the same sections with a memory of its own.
#include "filter_bank/bfilter.h"

namespace {

bfilter_class kind = {
    .name = "mcs.ky.bfilter~",
    .banner = "mcs.ky.bfilter~ -> V1.2.1 2021",
    .texts = {{"(multi-channel signal) inputs", nullptr},
              {"(multi-channel signal) filtered inputs", "dump out filter parameters or coefficients"}},
    .one_signal = false,
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { bfilter_setup_for<kind>(); }
