// ky.bfilter~: the filter bank on one signal. The host may run it in place.
#include "filter_bank/bfilter.h"

namespace {

bfilter_class kind = {
    .name = "ky.bfilter~",
    .banner = "ky.bfilter~ -> V1.2.1 2021",
    .texts = {{"Signal input", nullptr}, {"(signal) filtered input", "dump out filter parameters or coefficients"}},
    .one_signal = true,
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { bfilter_setup_for<kind>(); }
