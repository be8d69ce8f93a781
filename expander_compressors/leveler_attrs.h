// The attribute rows of the leveler: the low stage's on the expander laws
// with the leveler's range (a ratio above 1 binds "loattack" to the fall
// side), the high stage's on the compressor family's laws, the post gain and
// three switches. The class places each with its order and dump slot.
#pragma once

#include "compressors/comp_attrs.h"
#include "expander_compressors/ecomp_attrs.h"  // the row shapes: behaviour, nan_to_law
#include "expander_compressors/leveler_object.h"

namespace leveler_rows {

inline leveler_object* rec(t_object* x) { return reinterpret_cast<leveler_object*>(x); }

inline void lothresh_law(t_object* x, double v) { exp_seuil(&rec(x)->es, leveler_env(rec(x)), v); }
inline void loattack_law(t_object* x, double v) { exp_user_attack(&rec(x)->es, leveler_env(rec(x)), v); }
inline void lorelease_law(t_object* x, double v) { exp_user_release(&rec(x)->es, leveler_env(rec(x)), v); }
inline void lomode_law(t_object* x, const long* v) { exp_mode(&rec(x)->es, leveler_env(rec(x)), *v); }

#define LEVELER_FIELD(f) calcoffset(leveler_object, f)

using comp_rows::float_row;
using comp_rows::switch_row;
using ecomp_rows::behaviour;

// A threshold that is not a number takes −110.
inline constexpr dyn_attr lothresh = ecomp_rows::nan_to_law(
    float_row("lothresh", LEVELER_FIELD(es.thresh), -110.0, 0.0, "expansion threshold", lothresh_law));
inline constexpr dyn_attr loattack =
    float_row("loattack", LEVELER_FIELD(es.user_attack), 0.0, 1000.0, "expander attack time", loattack_law);
inline constexpr dyn_attr lorelease =
    float_row("lorelease", LEVELER_FIELD(es.user_release), 0.0, 2000.0, "expander release time", lorelease_law);
// No clip: the mode is stored as given.
inline constexpr dyn_attr lomode = behaviour("lomode", LEVELER_FIELD(es.mode), "expander behaviour", lomode_law);
inline constexpr dyn_attr hithresh = float_row("hithresh", LEVELER_FIELD(cs.thresh), -48.0, 0.0,
                                               "compression threshold", comp_laws::thresh<leveler_object>);
inline constexpr dyn_attr hiattack = float_row("hiattack", LEVELER_FIELD(cs.attack), 0.0, 10.0,
                                               "compression attack time", comp_laws::attack<leveler_object>);
inline constexpr dyn_attr hirelease = float_row("hirelease", LEVELER_FIELD(cs.release), 0.0, 2000.0,
                                                "compression release time", comp_laws::release<leveler_object>);
inline constexpr dyn_attr himode =
    behaviour("himode", LEVELER_FIELD(cs.mode), "compression behaviour", comp_laws::mode<leveler_object>);
inline constexpr dyn_attr postgain = float_row("postgain", LEVELER_FIELD(os.postgain), -40.0, 40.0, "post gain",
                                               comp_laws::postgain_unclamped<leveler_object>);
// The perform routine that "hoa" selects is chosen at the next DSP start.
inline constexpr dyn_attr hoa = switch_row("hoa", LEVELER_FIELD(hoa), "1st chan. as key in");
inline constexpr dyn_attr bypass = switch_row("bypass", LEVELER_FIELD(bypass), "bypass all");
inline constexpr dyn_attr lookahead = switch_row("lookahead", LEVELER_FIELD(lookahead), "input delay");

#undef LEVELER_FIELD

}  // namespace leveler_rows
