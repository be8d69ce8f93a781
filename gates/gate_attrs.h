// The attribute rows of the gates. Each class places them with its order and
// dump slot in its own table; "hoa" only mcs.ky.gate~.
#pragma once

#include "dynamics/glue/record_rows.h"
#include "gates/gate_object.h"

namespace gate_laws {

inline gate_object* rec(t_object* x) { return reinterpret_cast<gate_object*>(x); }

inline void thresh(t_object* x, double v) { gate_seuil(&rec(x)->gate, v); }
inline void att(t_object* x, double v) { gate_attenuation(&rec(x)->gate, v); }
inline void attack(t_object* x, double v) { gate_attack(&rec(x)->gate, rec(x)->sr, v); }
inline void hold(t_object* x, double v) { gate_hold(&rec(x)->gate, rec(x)->sr, v); }
inline void release(t_object* x, double v) { gate_release(&rec(x)->gate, rec(x)->sr, v); }
inline void mode(t_object* x, const long* v) { gate_mode(&rec(x)->gate, rec(x)->sr, *v); }

}  // namespace gate_laws

// The post gain, dry/wet, switches and meter as every family has them, and the
// gate section's rows.
struct gate_rows : dyn_rows<gate_object> {
  // A threshold that is not a number takes its lower bound.
  static constexpr dyn_attr thresh = nan_to_law(
      float_row("thresh", calcoffset(gate_object, gate.thresh), -99.0, 0.0, "threshold", gate_laws::thresh));
  static constexpr dyn_attr att =
      float_row("att", calcoffset(gate_object, gate.att), -99.0, 0.0, "attenuation", gate_laws::att);
  // The clip at load; every creation and DSP start re-declares it from the minimum.
  static constexpr dyn_attr attack =
      float_row("attack", calcoffset(gate_object, gate.attack), 0.0, 5000.0, "attack time", gate_laws::attack);
  static constexpr dyn_attr hold =
      float_row("hold", calcoffset(gate_object, gate.hs.hold), 0.0, 2000.0, "hold time", gate_laws::hold);
  static constexpr dyn_attr release =
      float_row("release", calcoffset(gate_object, gate.release), 0.0, 5000.0, "release time", gate_laws::release);
  static constexpr dyn_attr mode =
      behaviour("mode", calcoffset(gate_object, gate.mode), "behaviour", gate_laws::mode);
};
