// The attribute rows of the expander-gates: the expander section's laws on
// the record, and the post gain, dry/wet, switches and meter as every family
// has them. Each class places them with its order and dump slot in its own
// table; "hoa" only mcs.ky.egate~.
#pragma once

#include "dynamics/glue/record_rows.h"
#include "gates/egate_object.h"

struct egate_rows : dyn_rows<egate_object> {
  // A threshold or ratio that is not a number takes its lower bound.
  static constexpr dyn_attr thresh = nan_to_law(float_row("thresh", calcoffset(egate_object, es.thresh), -60.0, 0.0,
                                                          "expansion threshold", exp_laws::thresh<egate_object>));
  static constexpr dyn_attr ratio = nan_to_law(
      float_row("ratio", calcoffset(egate_object, es.ratio), 0.01, 3.0, "expansion ratio", exp_laws::ratio<egate_object>));
  static constexpr dyn_attr att =
      float_row("att", calcoffset(egate_object, es.att), -60.0, 0.0, "attenuation", exp_laws::att<egate_object>);
  static constexpr dyn_attr hold =
      float_row("hold", calcoffset(egate_object, es.hs.hold), 0.0, 2000.0, "hold time", exp_laws::hold<egate_object>);
  // Declared on the sides' times, read as given. The clip at load; every
  // creation and DSP start re-declares it from the minimum.
  static constexpr dyn_attr attack =
      read_other(float_row("attack", calcoffset(egate_object, es.rise_time), 0.0, 1000.0, "attack time",
                           exp_laws::attack<egate_object>),
                 calcoffset(egate_object, es.user_attack));
  static constexpr dyn_attr release =
      read_other(float_row("release", calcoffset(egate_object, es.fall_time), 0.0, 2000.0, "release time",
                           exp_laws::release<egate_object>),
                 calcoffset(egate_object, es.user_release));
  // No clip: the mode is stored as given.
  static constexpr dyn_attr mode =
      behaviour("mode", calcoffset(egate_object, es.mode), "behaviour", exp_laws::mode<egate_object>);
};
