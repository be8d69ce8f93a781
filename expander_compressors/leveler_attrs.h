// The attribute rows of the leveler: the low stage's on the expander laws
// with the leveler's range (a ratio above 1 binds "loattack" to the fall
// side), the high stage's and the post gain as series_rows has them, and
// three switches. The class places each with its order and dump slot.
#pragma once

#include "dynamics/glue/record_rows.h"
#include "expander_compressors/leveler_object.h"

#define LEVELER_FIELD(f) calcoffset(leveler_object, f)

struct leveler_rows : series_rows<leveler_object> {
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
  static constexpr dyn_attr hithresh = comp_thresh("hithresh");
  static constexpr dyn_attr hiattack = comp_attack("hiattack", 10.0);
  static constexpr dyn_attr hirelease = comp_release("hirelease");
  static constexpr dyn_attr himode = comp_mode("himode");
  static constexpr dyn_attr bypass = switch_row("bypass", LEVELER_FIELD(bypass), "bypass all");
};

#undef LEVELER_FIELD
