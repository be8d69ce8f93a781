// The attribute rows of the compressor family, written once.
//
// Every member takes its attributes from these rows and places each with its
// order and dump slot in its own table, in registration order:
//
//   static constexpr dyn_attr attrs[] = {
//       comp_rows::thresh.at("0", 0),
//       comp_rows::attack(attack_max).at("-1", 1),
//       ...
//       comp_rows::meter.at("-10", no_slot),
//   };
//
// The rows that differ between members take what differs: the attack's upper
// clip bound, the release's bound until the first creation, the label of "mix".
// A member's table comes last in its values record: a value it reads that is
// declared after it would silently be the family default.
#pragma once

#include "compressors/comp_object.h"
#include "dynamics/glue/record_rows.h"

// The post gain, the switches and the meter as every family has them; the
// compressor section's rows and the member's "mix".
struct comp_rows : dyn_rows<comp_object> {
  static constexpr dyn_attr thresh =
      float_row("thresh", calcoffset(comp_object, cs.thresh), -48.0, 0.0, "threshold", comp_laws::thresh<comp_object>);
  static constexpr dyn_attr ratio = float_row("ratio", calcoffset(comp_object, cs.ratio), 1.0, 10.0,
                                              "attenuation ratio", comp_laws::ratio<comp_object>);
  static constexpr dyn_attr attack(double max) {
    return float_row("attack", calcoffset(comp_object, cs.attack), 0.0, max, "attack time",
                     comp_laws::attack<comp_object>);
  }
  // The class clip until the first creation, which re-declares it.
  static constexpr dyn_attr release(double max_at_load) {
    return float_row("release", calcoffset(comp_object, cs.release), 0.0, max_at_load, "release time",
                     comp_laws::release<comp_object>);
  }
  static constexpr dyn_attr mix(const char* label) {
    return float_row("mix", calcoffset(comp_object, os.mix), 0.0, 100.0, label, out_laws::mix<comp_object>);
  }
  static constexpr dyn_attr autocomp = law_switch_row("auto", calcoffset(comp_object, cs.auto_on),
                                                      "gain compensation", comp_laws::autoswitch<comp_object>);
  static constexpr dyn_attr mode =
      behaviour("mode", calcoffset(comp_object, cs.mode), "behaviour", comp_laws::mode<comp_object>);
};
