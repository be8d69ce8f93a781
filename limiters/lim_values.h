// What makes a member of the compressor family a limiter: the ratio fixed at
// 100, a detector that closes two thirds of the gap to a rising level per
// sample, and a lookahead read 10 samples behind.
#pragma once

#include "compressors/comp_family.h"

struct lim_family_values : comp_family_defaults {
  static constexpr detector_rise rise = rise_limiter;
  static constexpr long read_distance = 10;
  static constexpr bool fixed_ratio = true;
  static constexpr ms_rule meter_rule = ms_rule::over_thousand;
};
