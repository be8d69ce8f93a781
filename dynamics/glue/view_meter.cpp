/*
 * Links a dynamics external's box to its patcher view and turns the box into a gain meter. The
 * constructor part stores the box, patcher and symbols; the deferred attach finds the first view
 * and registers for its notifications; notify then tracks its locked, visible and background state
 * and drops the view on "free". The setter switches the meter on (black box, panel messages) or
 * off (orange box). Each update runs a colour law on meter_color, then sends it from atoms local
 * to the call.
 */
#include "dynamics/glue/view_meter.h"

#include <cmath>

namespace {

// Made by every constructor, as the host compares symbols by identity; the
// audio thread only reads them.
t_symbol* s_meter;
t_symbol* s_visible;
t_symbol* s_locked;
t_symbol* s_getname;
t_symbol* s_attr_modified;
t_symbol* s_bgcolor;
t_symbol* s_free;

// A not-a-number fails both comparisons and comes back unchanged.
double clip01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Writes into meter_atoms, the message side's buffer, so only the main-thread paths (notify and
// the setter) use it.
void send_rgba(view_meter_state* v, t_outlet* out, t_symbol* selector, t_symbol* what, const t_jrgba& c) {
  t_atom* a = v->meter_atoms;
  atom_setsym(&a[0], what);
  atom_setfloat(&a[1], c.red);
  atom_setfloat(&a[2], c.green);
  atom_setfloat(&a[3], c.blue);
  atom_setfloat(&a[4], c.alpha);
  outlet_anything(out, selector, 5, a);
}

}  // namespace

void box_colour_new(t_object* x, t_object** box, t_jrgba* colour) {
  object_obex_lookup(x, gensym("#B"), box);
  *colour = {0.996, 0.573, 0.0, 1.0};
  jbox_set_color(*box, colour);
}

void view_meter_new(view_meter_state* v, t_object* x) {
  v->meter = 0;
  box_colour_new(x, &v->box, &v->box_color);
  object_obex_lookup(x, gensym("#P"), &v->patcher);
  v->visible = 1;
  v->meter_on_color = {0.0, 0.0, 0.0, 1.0};
  // Blue and alpha are set only here; red and green are first written by a colour law at the first
  // update.
  v->meter_color.blue = 0.0;
  v->meter_color.alpha = 1.0;
  v->meter_count = 0;
  s_meter = gensym("meter");
  s_visible = gensym("visible");
  s_locked = gensym("locked");
  s_getname = gensym("getname");
  s_attr_modified = gensym("attr_modified");
  s_bgcolor = gensym("bgcolor");
  s_free = gensym("free");
}

void view_meter_attach(view_meter_state* v, t_object* x) {
  v->view = object_attr_getobj(v->patcher, gensym("firstview"));
  // A patcher that was never opened has no view: nothing to follow then, and
  // locked and visible keep their creation values.
  if (v->view) {
    object_attach_byptr_register(x, v->view, gensym("nobox"));
    // Without a view, locked is never read here and keeps whatever the record held.
    v->locked = object_attr_getchar(v->view, s_locked);
  }
  jpatcher_get_bgcolor(v->patcher, &v->bgcolor);
}

t_max_err view_meter_notify(view_meter_state* v, t_object* x, t_symbol*, t_symbol* msg, void* sender, void* data,
                            t_outlet* report_bg) {
  // Only attribute changes of the followed view count; any other sender is ignored.
  if (msg == s_attr_modified && v->view && sender == v->view) {
    // The notification data is the changed attribute, which reports its own name.
    auto* name = static_cast<t_symbol*>(object_method_imp(data, s_getname));
    if (name == s_locked) v->locked = object_attr_getchar(v->view, name);
    if (name == s_visible) v->visible = object_attr_getlong(v->view, name);
    if (name == s_bgcolor) {
      jpatcher_get_bgcolor(v->patcher, &v->bgcolor);
      // While the meter is on, the meter owns the panel's colour, so the background is not
      // reported.
      if (report_bg && !v->meter) send_rgba(v, report_bg, s_meter, s_bgcolor, v->bgcolor);
    }
  } else if (msg == s_free) {
    // Nulling the view keeps view_meter_free from detaching a second time.
    if (v->view) object_detach_byptr(x, v->view);
    v->view = nullptr;
  }
  return MAX_ERR_NONE;
}

void view_meter_free(view_meter_state* v, t_object* x) {
  if (v->view) object_detach_byptr(x, v->view);
}

t_max_err view_meter_set(view_meter_state* v, t_outlet* out, long ac, t_atom* av) {
  t_symbol* const selectors[] = {gensym("meter")};
  return view_meter_set(v, out, ac, av, selectors);
}

t_max_err view_meter_set(view_meter_state* v, t_outlet* out, long ac, t_atom* av,
                         std::span<t_symbol* const> selectors) {
  // An empty list leaves the meter as it was.
  if (ac == 0 || !av) return 0;
  // Any nonzero first atom switches the meter on.
  v->meter = static_cast<char>(atom_getcharfix(av));
  t_atom* a = v->meter_atoms;
  if (v->meter) {
    jbox_set_color(v->box, &v->meter_on_color);
    atom_setsym(&a[0], gensym("shape"));
    atom_setlong(&a[1], 1);
    for (t_symbol* s : selectors) outlet_anything(out, s, 2, a);
    atom_setsym(&a[0], gensym("border"));
    atom_setlong(&a[1], 3);
    for (t_symbol* s : selectors) outlet_anything(out, s, 2, a);
    for (const char* what : {"bordercolor", "bgcolor"}) {
      atom_setsym(&a[0], gensym(what));
      atom_setfloat(&a[1], 0.0);
      atom_setfloat(&a[2], 0.0);
      atom_setfloat(&a[3], 0.0);
      atom_setfloat(&a[4], 1.0);
      for (t_symbol* s : selectors) outlet_anything(out, s, 5, a);
    }
  } else {
    jbox_set_color(v->box, &v->box_color);
    // An unlocked patcher gets no background message when the meter goes off.
    if (v->locked)
      for (t_symbol* s : selectors) send_rgba(v, out, s, gensym("bgcolor"), v->bgcolor);
  }
  return 0;
}

void view_meter_period(view_meter_state* v, double sr, bool over_thousand) {
  // At 44100 Hz both forms give 40 * 44100 / 1000 = 1764 samples; the flag only matters where the
  // last bit differs before truncation.
  v->meter_period = static_cast<int32_t>(over_thousand ? 40 * sr / 1000 : 40 * sr * 0.001);
}

void colour_compressor(t_jrgba* c, double g, bool bypassed) {
  if (g > 0.5) {
    // Above half gain, red falls from 1 at g = 0.5 to 0 at g = 1 and alpha from 1 at g = 0.8 to 0;
    // g = 0.9 gives red 0.2, alpha 0.5.
    c->red = clip01(2 * (1 - g));
    c->green = 1.0;
    c->alpha = clip01(5 * (1 - g));
  } else {
    c->red = bypassed ? 0.0 : 1.0;
    // g = 0.25 gives green 2 * 0.125 = 0.25, and green reaches 1 at g of about 0.63.
    c->green = clip01(2 * std::pow(g, 1.5));
    c->alpha = 1.0;
  }
}

void colour_expander(t_jrgba* c, double g) {
  if (g > 1) {
    // Above unity the colour moves from green to red over g = 1 to 10, e.g. g = 5.5 gives 0.5
    // each; alpha keeps its last value.
    c->red = clip01((g - 1) / 9);
    c->green = clip01(1 - (g - 1) / 9);
  } else {
    c->red = 0.0;
    c->green = std::sqrt(g);
    c->alpha = 1.0;
  }
}

void colour_gate(t_jrgba* c, double g, double thresh_lin) {
  if (g > 1) {
    c->red = clip01((g - 1) / (thresh_lin - 1));
    c->green = clip01(1 - (g - 1) / (thresh_lin - 1));
  } else {
    c->red = 0.0;
    c->green = std::sqrt(g);
    c->alpha = 1.0;
  }
}

void view_meter_send(view_meter_state* v, t_outlet* out, t_symbol* selector, colour_law law) {
  const t_jrgba& c = v->meter_color;
  jbox_set_color(v->box, &c);
  // The audio thread builds its message in atoms of its own: the panel
  // messages of the main thread would otherwise be written over it. Atom 3
  // holds the 0 and atom 4 the 1 that switching the meter on leaves in the
  // panel's atoms, as the meter only runs while it is on.
  t_atom a[5];
  atom_setfloat(&a[3], 0.0);
  atom_setfloat(&a[4], 1.0);
  atom_setsym(&a[0], s_bgcolor);
  atom_setfloat(&a[1], c.red);
  // Only the compressor law folds alpha into green; green 1 with alpha 0.5 is sent as 0.5, while
  // red goes out as is.
  atom_setfloat(&a[2], law == colour_law::compressor ? c.green * c.alpha : c.green);
  outlet_anything(out, selector, 5, a);
}

void view_meter_show(view_meter_state* v, t_outlet* out, t_symbol* selector, colour_law law, double g,
                     double thresh_lin) {
  switch (law) {
    case colour_law::compressor: colour_compressor(&v->meter_color, g); break;
    case colour_law::expander: colour_expander(&v->meter_color, g); break;
    case colour_law::gate: colour_gate(&v->meter_color, g, thresh_lin); break;
  }
  // Resetting meter_count is left to the caller, as view_meter_step does.
  view_meter_send(v, out, selector, law);
}
