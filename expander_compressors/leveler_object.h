// The record of the leveler (mcs.ky.leveler~): the series head
// (series_head.h) with a low stage (the expander section `es` at ratio 4.5,
// lifting quiet passages) feeding a high stage (the compressor section `cs`
// at ratio 100 with gain compensation, a limiter on the low stage's output);
// each has one detector for every channel and one gain for all. Two line sets
// share one read position: the raw input (dry path and bypass) and the low
// stage's output (wet path). No view: only its box, coloured at creation.
#pragma once

#include "expander_compressors/series_head.h"

struct leveler_object {
  SERIES_RECORD_HEAD;
  t_object* box;
  t_jrgba box_color;
  middle_smoothing mid;  // the engine's middle pair; the leveler's middle form reads neither
  gain_smoother lg;      // the low stage's gain
  gain_smoother hg;      // the high stage's gain
  peak_detector hdet, ldet;
  lookahead_delay raw, low;  // one read position: the engine's, from `low`
};

// What the low stage's laws read of the record.
inline exp_env exp_env_of(const leveler_object* x) { return series_exp_env(x, exp_values_leveler); }

inline series_coefs<exp_stage, comp_stage> leveler_coefs_load(const leveler_object* x) { return series_coefs_load(x); }
inline void settle_coefs(leveler_object* x) { series_settle_coefs(x); }
