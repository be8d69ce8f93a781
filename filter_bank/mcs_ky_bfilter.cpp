// mcs.ky.bfilter~: the filter bank on a multichannel cord. Every channel runs
// through the same sections with a memory of its own.
#include "filter_bank/bfilter.h"

namespace {

bfilter_class kind = {
    "mcs.ky.bfilter~",
    "mcs.ky.bfilter~ -> V1.2.1 2021",
    {{"(multi-channel signal) inputs", nullptr},
     {"(multi-channel signal) filtered inputs", "dump out filter parameters or coefficients"}},
    true,
    nullptr,
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { bfilter_setup_for<kind>(); }
