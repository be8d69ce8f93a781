// The attribute rows of the expander-gates: the expander section's laws on
// the record, the compressor family's post gain and dry/wet laws, the
// switches. Each class places them with its order and dump slot in its own
// table; "hoa" only mcs.ky.egate~.
#pragma once

#include "dynamics/glue/accessors.h"
#include "compressors/comp_attrs.h"
#include "expander_compressors/ecomp_attrs.h"  // read_other, nan_to_law, behaviour
#include "gates/egate_object.h"

namespace egate_rows {

inline egate_object* rec(t_object* x) { return reinterpret_cast<egate_object*>(x); }

inline void thresh_law(t_object* x, double v) { exp_seuil(&rec(x)->es, egate_env(rec(x)), v); }
inline void ratio_law(t_object* x, double v) { exp_ratio(&rec(x)->es, egate_env(rec(x)), v); }
inline void att_law(t_object* x, double v) { exp_attenuation(&rec(x)->es, egate_env(rec(x)), v); }
inline void hold_law(t_object* x, double v) { exp_hold(&rec(x)->es, egate_env(rec(x)), v); }
inline void attack_law(t_object* x, double v) { exp_user_attack(&rec(x)->es, egate_env(rec(x)), v); }
inline void release_law(t_object* x, double v) { exp_user_release(&rec(x)->es, egate_env(rec(x)), v); }
inline void mode_law(t_object* x, const long* v) { exp_mode(&rec(x)->es, egate_env(rec(x)), *v); }

#define EGATE_FIELD(f) calcoffset(egate_object, f)

using comp_rows::float_row;
using comp_rows::switch_row;
using ecomp_rows::behaviour;
using ecomp_rows::nan_to_law;
using ecomp_rows::read_other;

// A threshold or ratio that is not a number takes its lower bound.
inline constexpr dyn_attr thresh =
    nan_to_law(float_row("thresh", EGATE_FIELD(es.thresh), -60.0, 0.0, "expansion threshold", thresh_law));
inline constexpr dyn_attr ratio =
    nan_to_law(float_row("ratio", EGATE_FIELD(es.ratio), 0.01, 3.0, "expansion ratio", ratio_law));
inline constexpr dyn_attr att = float_row("att", EGATE_FIELD(es.att), -60.0, 0.0, "attenuation", att_law);
inline constexpr dyn_attr hold = float_row("hold", EGATE_FIELD(es.hs.hold), 0.0, 2000.0, "hold time", hold_law);
// Declared on the sides' times, read as given. The clip at load; every
// creation and DSP start re-declares it from the minimum.
inline constexpr dyn_attr attack = read_other(
    float_row("attack", EGATE_FIELD(es.rise_time), 0.0, 1000.0, "attack time", attack_law), EGATE_FIELD(es.user_attack));
inline constexpr dyn_attr release =
    read_other(float_row("release", EGATE_FIELD(es.fall_time), 0.0, 2000.0, "release time", release_law),
               EGATE_FIELD(es.user_release));
// The compressor's law: the same double for every value in range, and a
// not-a-number, which the smoothed value would never forget, changes nothing.
inline constexpr dyn_attr postgain = float_row("postgain", EGATE_FIELD(os.postgain), -40.0, 40.0, "post gain",
                                               comp_laws::postgain<egate_object>);
inline constexpr dyn_attr mix =
    float_row("mix", EGATE_FIELD(os.mix), 0.0, 100.0, "dry/wet", comp_laws::mix<egate_object>);
// No clip: the mode is stored as given.
inline constexpr dyn_attr mode = behaviour("mode", EGATE_FIELD(es.mode), "behaviour", mode_law);
inline constexpr dyn_attr bypass = switch_row("bypass", EGATE_FIELD(bypass), "bypass");
// The perform routine that "hoa" selects is chosen at the next DSP start.
inline constexpr dyn_attr hoa = switch_row("hoa", EGATE_FIELD(hoa), "1st chan. as key in");
inline constexpr dyn_attr key = switch_row("key", EGATE_FIELD(key), "key in");
inline constexpr dyn_attr meter = comp_rows::meter_row(EGATE_FIELD(view.meter), comp_laws::meter_set<egate_object>);

#undef EGATE_FIELD

}  // namespace egate_rows
