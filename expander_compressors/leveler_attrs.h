// The attribute rows of the leveler: the low stage's on the expander laws
// with the leveler's range (a ratio above 1 binds "loattack" to the fall
// side), the high stage's on the compressor section's laws, the post gain and
// three switches. The class places each with its order and dump slot.
#pragma once

#include "dynamics/glue/record_rows.h"
#include "expander_compressors/leveler_object.h"

#define LEVELER_FIELD(f) calcoffset(leveler_object, f)

struct leveler_rows : dyn_rows<leveler_object> {
  // A threshold that is not a number takes −110.
  static constexpr dyn_attr lothresh = nan_to_law(float_row("lothresh", LEVELER_FIELD(es.thresh), -110.0, 0.0,
                                                            "expansion threshold", exp_laws::thresh<leveler_object>));
  static constexpr dyn_attr loattack = float_row("loattack", LEVELER_FIELD(es.user_attack), 0.0, 1000.0,
                                                 "expander attack time", exp_laws::attack<leveler_object>);
  static constexpr dyn_attr lorelease = float_row("lorelease", LEVELER_FIELD(es.user_release), 0.0, 2000.0,
                                                  "expander release time", exp_laws::release<leveler_object>);
  // No clip: the mode is stored as given.
  static constexpr dyn_attr lomode =
      behaviour("lomode", LEVELER_FIELD(es.mode), "expander behaviour", exp_laws::mode<leveler_object>);
  static constexpr dyn_attr hithresh = float_row("hithresh", LEVELER_FIELD(cs.thresh), -48.0, 0.0,
                                                 "compression threshold", comp_laws::thresh<leveler_object>);
  static constexpr dyn_attr hiattack = float_row("hiattack", LEVELER_FIELD(cs.attack), 0.0, 10.0,
                                                 "compression attack time", comp_laws::attack<leveler_object>);
  static constexpr dyn_attr hirelease = float_row("hirelease", LEVELER_FIELD(cs.release), 0.0, 2000.0,
                                                  "compression release time", comp_laws::release<leveler_object>);
  static constexpr dyn_attr himode =
      behaviour("himode", LEVELER_FIELD(cs.mode), "compression behaviour", comp_laws::mode<leveler_object>);
  // The post gain without a clamp of its own.
  static constexpr dyn_attr postgain = float_row("postgain", LEVELER_FIELD(os.postgain), -40.0, 40.0, "post gain",
                                                 out_laws::postgain_unclamped<leveler_object>);
  static constexpr dyn_attr bypass = switch_row("bypass", LEVELER_FIELD(bypass), "bypass all");
};

#undef LEVELER_FIELD
