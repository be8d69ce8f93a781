// ky.line~: the ramp generator's module; everything it runs is in kyline.cpp.
#include "ramp_generator/kyline.h"

TAVIK_EXPORT void ext_main(void*) { kyline_setup(); }
