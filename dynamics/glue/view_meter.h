// The patcher view link and the colour meter of the dynamics externals.
//
// The box doubles as a level display: orange at creation, black when the
// meter is switched on, then recoloured from the current gain every 40 ms of
// processed audio while the patcher view is visible. The same colour leaves
// the message outlet as "meter" bgcolor r g b a, for a panel object.
//
// Each external embeds a view_meter_state in its record and calls these from
// its constructor, its deferred attach, "notify", the "meter" setter, its DSP
// start, its perform loop and its destructor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "dynamics/blocks/handover.h"
#include "host/ext.h"

struct view_meter_state {
  t_object* box;            // "#B"
  t_jrgba box_color;        // the orange of a box at rest
  t_jrgba meter_color;      // what the meter step computed last; blue 0, alpha 1 from creation
  t_jrgba meter_on_color;   // black, from switching the meter on until the first update
  t_object* patcher;        // "#P"
  t_object* view;           // the patcher's first view; null before the attach, after "free",
                            // and for a patcher that was never opened
  t_jrgba bgcolor;          // the patcher's background
  t_atom meter_atoms[5];    // the panel messages of the main thread are built here
  char locked;              // the view's "locked"
  int32_t meter_count;      // samples since the last meter update
  int32_t meter_period;     // samples between two updates (40 ms)
  relaxed<char> meter;      // the "meter" attribute
  relaxed<long> visible;    // the view's "visible"
};

enum class colour_law { compressor, expander, gate };

// Constructor part. The external hands its own attach function to defer_low
// afterwards, before its attribute arguments are applied.
void view_meter_new(view_meter_state* v, t_object* x);
// The box found under "#B" in the dynamics externals' orange, applied once
// (the leveler, which has no meter, stops there).
void box_colour_new(t_object* x, t_object** box, t_jrgba* colour);
// The deferred attach (main thread, from the low-priority queue).
void view_meter_attach(view_meter_state* v, t_object* x);
// "notify". With report_bg set (ky.lim~ passes its dump outlet), every
// background change is also sent as "meter" bgcolor r g b a while the meter is off.
t_max_err view_meter_notify(view_meter_state* v, t_object* x, t_symbol* s, t_symbol* msg, void* sender,
                            void* data, t_outlet* report_bg = nullptr);
// Destructor part.
void view_meter_free(view_meter_state* v, t_object* x);

// The "meter" setter. The panel messages go out once per selector, in order:
// {"meter"} for most externals, {"emeter", "cmeter"} for the expander-compressors.
t_max_err view_meter_set(view_meter_state* v, t_outlet* out, long ac, t_atom* av);
t_max_err view_meter_set(view_meter_state* v, t_outlet* out, long ac, t_atom* av,
                         std::span<t_symbol* const> selectors);

// DSP start: the update period for this sample rate. The count runs on.
// over_thousand: the members whose laws divide by 1000 count 40·sr/1000,
// which can differ from 40·sr·0.001 in the last bit before the truncation.
void view_meter_period(view_meter_state* v, double sr, bool over_thousand = false);

// The colour laws: red, green and alpha of c from the gain g; blue is never
// touched, and where a law leaves alpha alone it keeps its last value.
// bypassed: the expander-compressors' bypassed compressor stage, whose lower
// branch shows red 0 instead of 1.
void colour_compressor(t_jrgba* c, double g, bool bypassed = false);
void colour_expander(t_jrgba* c, double g);
// thresh_lin: the gate's linear threshold, below 1.
void colour_gate(t_jrgba* c, double g, double thresh_lin);

// The box colour and the message from meter_color as it stands (the law decides
// how the atoms are filled), with the given selector.
void view_meter_send(view_meter_state* v, t_outlet* out, t_symbol* selector, colour_law law);
// The law, then view_meter_send: one meter update. The count is left alone.
void view_meter_show(view_meter_state* v, t_outlet* out, t_symbol* selector, colour_law law, double g,
                     double thresh_lin = 0.0);

// Read once per vector: run the metered loop copy?
inline bool view_meter_active(const view_meter_state* v) { return v->meter && v->visible != 0; }

// Counts one metered sample; true when the meter is due for an update. The
// expander-compressors update two meters in that sample and then reset the count.
inline bool view_meter_tick(view_meter_state* v) { return ++v->meter_count >= v->meter_period; }

// Samples until the meter is due, the sample that updates it included (the
// counting of view_meter_tick, which one metered sample after another runs).
inline long view_meter_due(const view_meter_state* v) {
  return std::max<long>(1, static_cast<long>(v->meter_period) - v->meter_count);
}

// The meter step of a metered loop, once per sample after the gain g is known:
// one increment and one compare, and every meter_period samples an update.
template <colour_law Law = colour_law::compressor>
inline void view_meter_step(view_meter_state* v, t_outlet* out, t_symbol* selector, double g,
                            double thresh_lin = 0.0) {
  if (view_meter_tick(v)) {
    view_meter_show(v, out, selector, Law, g, thresh_lin);
    v->meter_count = 0;
  }
}
