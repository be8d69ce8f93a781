// The attribute rows of the gates. Each class places them with its order and
// dump slot in its own table; "hoa" only mcs.ky.gate~.
#pragma once

#include "dynamics/glue/accessors.h"
#include "compressors/comp_attrs.h"  // float_row, switch_row
#include "gates/gate_object.h"

namespace gate_rows {

inline gate_object* rec(t_object* x) { return reinterpret_cast<gate_object*>(x); }

inline void thresh_law(t_object* x, double v) { gate_seuil(&rec(x)->gate, v); }
inline void att_law(t_object* x, double v) { gate_attenuation(&rec(x)->gate, v); }
inline void attack_law(t_object* x, double v) { gate_attack(&rec(x)->gate, rec(x)->sr, v); }
inline void hold_law(t_object* x, double v) { gate_hold(&rec(x)->gate, rec(x)->sr, v); }
inline void release_law(t_object* x, double v) { gate_release(&rec(x)->gate, rec(x)->sr, v); }
inline constexpr float_law postgain_law = comp_laws::postgain<gate_object>;
inline constexpr float_law mix_law = comp_laws::mix<gate_object>;
inline void mode_law(t_object* x, const long* v) { gate_mode(&rec(x)->gate, rec(x)->sr, *v); }

#define GATE_FIELD(f) calcoffset(gate_object, f)

using comp_rows::float_row;
using comp_rows::switch_row;

// A threshold that is not a number takes its lower bound.
inline constexpr dyn_attr thresh = [] {
  dyn_attr a = float_row("thresh", GATE_FIELD(gate.thresh), -99.0, 0.0, "threshold", thresh_law);
  a.nan = nan_rule::to_law;
  return a;
}();
inline constexpr dyn_attr att = float_row("att", GATE_FIELD(gate.att), -99.0, 0.0, "attenuation", att_law);
// The clip at load; every creation and DSP start re-declares it from the minimum.
inline constexpr dyn_attr attack = float_row("attack", GATE_FIELD(gate.attack), 0.0, 5000.0, "attack time", attack_law);
inline constexpr dyn_attr hold = float_row("hold", GATE_FIELD(gate.hs.hold), 0.0, 2000.0, "hold time", hold_law);
inline constexpr dyn_attr release =
    float_row("release", GATE_FIELD(gate.release), 0.0, 5000.0, "release time", release_law);
inline constexpr dyn_attr postgain =
    float_row("postgain", GATE_FIELD(os.postgain), -40.0, 40.0, "post gain", postgain_law);
inline constexpr dyn_attr mix = float_row("mix", GATE_FIELD(os.mix), 0.0, 100.0, "dry/wet", mix_law);
inline constexpr dyn_attr mode = comp_rows::behaviour("mode", GATE_FIELD(gate.mode), "behaviour", mode_law);
inline constexpr dyn_attr bypass = switch_row("bypass", GATE_FIELD(bypass), "bypass");
// The perform routine that "hoa" selects is chosen at the next DSP start.
inline constexpr dyn_attr hoa = switch_row("hoa", GATE_FIELD(hoa), "1st chan. as key in");
inline constexpr dyn_attr key = switch_row("key", GATE_FIELD(key), "key in");
inline constexpr dyn_attr meter = comp_rows::meter_row(GATE_FIELD(view.meter), comp_laws::meter_set<gate_object>);

#undef GATE_FIELD

}  // namespace gate_rows
