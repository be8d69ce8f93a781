#include <cmath>

#include "drive/drive_object.h"
#include "dynamics/blocks/law_math.h"

namespace {

void design(drive_object* x, int s) {
  const biquad_params& p = x->FilterParam[s];
  BiqQ(x->sr, &x->FilterCoeff[s], static_cast<int16_t>(static_cast<int32_t>(p.type)), p.freq, p.q, p.gain_db);
}

void design_all(drive_object* x) {
  for (int s = 0; s < x->nfilters; ++s) design(x, s);
}

double db_to_lin(double db) { return std::pow(10.0, db * 0.05); }

// Every law changes its fields with the mailbox open, then posts the whole
// set. A refill request that the perform has not taken yet stays asked for.
template <class Change>
void drive_change(drive_object* x, bool refill, Change change) {
  mailbox_send(x->post, change, [x, refill](drive_set& s, bool unread) {
    const bool asked = unread && s.refill;
    s.neg_k = x->neg_k;
    s.shaper_norm = x->shaper_norm;
    s.input_lin = x->input_lin;
    s.output_lin = x->output_lin;
    s.dry = x->dry;
    s.wet = x->wet;
    for (int k = 0; k < drive_nfilters; ++k) s.FilterCoeff[k] = x->FilterCoeff[k];
    s.refill = refill || asked;
  });
}

}  // namespace

double drive_autogain(double db) {
  if (db < -20.0) return 0.1;
  if (db > 16.0) return 6.309573444801933;
  return db_to_lin(db);
}

void drive_drive(drive_object* x, double v) {
  if (std::isnan(v)) return;  // would reach k, the table and the section memory
  // The perform refills the table from entry 0 under this law, whatever it
  // was doing; until then it computes the waveshaper.
  drive_change(x, true, [&] {
    x->drive = law_clip(v, 1.0, 100.0);
    const double k = law_clip((2.0 + 0.48484848484848486 * x->drive) - 0.48484848484848486, 2.0, 50.0);
    x->neg_k = -k;
    x->FilterParam[0].gain_db = law_clip((0.0 - 0.20202020202020202 * x->drive) + 0.20202020202020202, -20.0, 0.0);
    design_all(x);
    const double gdb = (0.0 + 0.1518987341772152 * x->drive) - 0.1518987341772152;
    x->level_comp = drive_autogain(gdb);
    const double e = std::exp(x->neg_k);
    x->shaper_norm = ((e + 1.0) / (1.0 - e)) * x->level_comp * -2.0 / x->neg_k;
  });
}

void drive_igain(drive_object* x, double db) {
  if (std::isnan(db)) return;
  drive_change(x, false, [&] {
    x->input_db = law_clip(db, -20.0, 20.0);
    x->input_lin = db_to_lin(x->input_db);
  });
}

void drive_gain(drive_object* x, double db) {
  if (std::isnan(db)) return;
  drive_change(x, false, [&] {
    x->output_db = law_clip(db, -20.0, 20.0);
    x->output_lin = db_to_lin(x->output_db);
  });
}

void drive_warmth(drive_object* x, double db) {
  if (std::isnan(db)) return;
  drive_change(x, false, [&] {
    x->warmth = law_clip(db, -20.0, 20.0);
    x->FilterParam[1].gain_db = x->warmth;
    design(x, 1);
  });
}

void drive_mix(drive_object* x, double percent) {
  if (std::isnan(percent)) return;
  drive_change(x, false, [&] {
    x->mix = law_clip(percent, 0.0, 100.0);
    const dry_wet m = dry_wet_law(x->mix);
    x->dry = m.dry;
    x->wet = m.wet;
  });
}

void drive_initfilters(drive_object* x) {
  drive_change(x, false, [&] {
    x->FilterParam[0] = {biquad_highshelf, 8000.0, 0.7, 0.0, 0.0, biquad_highshelf};
    x->FilterParam[1] = {biquad_lowshelf, 150.0, 0.7, 0.0, 0.0, biquad_lowshelf};
    x->FilterParam[2] = {biquad_highpass, 20.0, 0.7, 0.0, 0.0, biquad_highpass};
    design_all(x);
  });
}

void drive_updatefilters(drive_object* x) {
  drive_change(x, false, [x] { design_all(x); });
}

void drive_samplerate(drive_object* x, double sr) {
  drive_change(x, false, [&] {
    if (sr != x->sr) {  // also true when either is not a number
      x->sr = sr;
      design_all(x);
    }
  });
}
