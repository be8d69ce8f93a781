// The record of the expander-compressors (mcs.ky.ecomp~, ky.ecomp~): the
// series head (series_head.h), then the expander's own dry/wet, the lookahead
// line of its output, and two colour meters. Each stage has one detector for
// every channel and a bypass; "bypass" bypasses both. The one-signal ky.ecomp~
// holds the same record with one channel and a key.
#pragma once

#include "dynamics/glue/view_meter.h"
#include "expander_compressors/series_head.h"

struct ecomp_object {
  SERIES_RECORD_HEAD;
  view_meter_state view;             // "emeter" and "cmeter" share its count
  relaxed<char> ebypass, cbypass;    // the attributes: the two requests
  relaxed<char> ebypass_eff;         // the expander bypass the perform routine reads
  gain_smoother eg;                  // the expander stage's gain
  relaxed<double> emix;              // percent
  middle_smoothing emid;             // the expander's dry/wet
  relaxed<char> cbypass_eff;         // the compressor bypass the perform routine reads
  gain_smoother cg;                  // the compressor stage's gain
  peak_detector cdet, edet;
  lookahead_delay line;  // the expander stage's output, per channel
  // ky.ecomp~ only: the stages that listen to the key input (the expander's
  // source is chosen per vector, the compressor's per sample)
  relaxed<char> ekey, ckey;
};

// What the expander laws read of the record.
inline exp_env exp_env_of(const ecomp_object* x) { return series_exp_env(x, exp_values_ecomp); }

inline series_coefs<exp_stage, comp_stage> ecomp_coefs_load(const ecomp_object* x) { return series_coefs_load(x); }
inline void settle_coefs(ecomp_object* x) { series_settle_coefs(x); }
