// The drive: an input gain and a clamp to ±10, a tanh waveshaper read from a
// table of 131073 entries (or computed exactly), three tone sections (a high
// shelf at 8 kHz that cuts with the drive, a low shelf at 150 Hz set by the
// warmth, a 20 Hz high-pass), then the dry/wet mix and the output gain.
//
// One record serves both classes; the one-signal class leaves `counts` alone
// and holds one channel of section memory from creation on.
//
// What the audio thread shares with the setters: the laws keep their results
// in the record (the master fields below, read by getters and the dump) and
// after each change post the whole set the perform reads, `drive_set`, through
// the mailbox `post` (dynamics/blocks/handover.h). A law writes its fields with the
// mailbox open, so that two senders never interleave and a post is always one
// complete law. A change of "drive" also asks for a table refill; the request
// stays in the post until the perform takes it.
//
// The table, its fill position and `table_rebuild`, and the section memory are
// the perform's: only the perform, the constructor and DSP start touch them
// (the host keeps the perform out around the last two). The perform applies a
// refill request at the start of the vector that takes it, so every drive
// value gets a complete fill under that value.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp_library/biquad.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/blocks/handover.h"
#include "dynamics/glue/host_methods.h"
#include "host/ext.h"

inline constexpr int32_t drive_nfilters = 3;
inline constexpr int32_t drive_table_size = 131073;
inline constexpr int32_t drive_table_last = drive_table_size - 1;

// What the perform reads, as one law made it.
struct drive_set {
  double neg_k, shaper_norm;
  double input_lin, output_lin, dry, wet;
  biquad_coeffs FilterCoeff[drive_nfilters];
  bool refill;  // restart the table refill from entry 0 under this law
};

struct drive_object {
  t_pxobject ob;
  dump_tables dump;  // input, drive, warmth, mix, output

  double sr;          // Hz; 48000 until the first DSP start
  long vector_size;   // the host's maximum vector size; the perform does not read it
  relaxed<char> bypass;

  double neg_k;       // the waveshaper's steepness k, negated
  double drive;       // 1..100
  double level_comp;  // linear
  double input_db, input_lin;
  double output_db, output_lin;
  double mix, dry, wet;
  double warmth;  // dB, the low shelf's gain

  int32_t nfilters;                              // always 3
  biquad_params FilterParam[drive_nfilters];     // high shelf, low shelf, high-pass
  biquad_coeffs FilterCoeff[drive_nfilters];
  relaxed<char> engine;  // nonzero: the waveshaper is computed, never read

  double shaper_table[drive_table_size];  // entry i: the waveshaper at i·20/131072 − 10
  int16_t table_rebuild;                  // 1 while the table is being refilled
  int32_t table_pos;                      // next entry to fill
  double shaper_norm;                     // the waveshaper's output scale

  channel_counts counts;  // the multichannel class's
  // Section memory, s1 and s2 per section, channel after channel; null when
  // its allocation failed (the perform is then silent).
  double* filter_state;
  long state_chans;  // channels filter_state holds

  mailbox<drive_set> post;
  t_object* box;
  t_jrgba box_color;
};

// The laws (main or scheduler thread). Each changes its fields and posts the
// set; a value that is not a number changes nothing.
void drive_drive(drive_object* x, double v);
void drive_igain(drive_object* x, double db);
void drive_gain(drive_object* x, double db);
void drive_warmth(drive_object* x, double db);
void drive_mix(drive_object* x, double percent);
double drive_autogain(double db);
// The three section presets (both shelf gains 0) and their designs at `sr`.
void drive_initfilters(drive_object* x);
// Redesigns the sections from FilterParam at `sr`.
void drive_updatefilters(drive_object* x);
// DSP start's rate: a new one (or one that is not a number) is stored and the
// sections redesigned for it.
void drive_samplerate(drive_object* x, double sr);

// The perform's side, also for the constructor and DSP start: takes a waiting
// post, if any, and applies its refill request.
inline void drive_take(drive_object* x) {
  const drive_set* s = mailbox_take(x->post);
  if (s && s->refill) {
    x->table_pos = 0;
    x->table_rebuild = 1;
  }
}

// The waveshaper at x for steepness −neg_k and scale norm.
inline double drive_shape(double neg_k, double norm, double x) {
  return (2.0 / (std::exp(neg_k * x) + 1.0) - 1.0) * norm;
}

// Table entry i under the law of neg_k and norm.
inline double drive_table_entry(double neg_k, double norm, int32_t i) {
  const double xi = i * 0.000152587890625 - 10.0;
  return norm * (2.0 / (std::exp(neg_k * xi) + 1.0) - 1.0);
}

// The entry a gained and clamped input reads: (x + 10)·131072/20, truncated.
inline int32_t drive_table_index(double x) { return static_cast<int32_t>((x + 10.0) * 131072.0 / 20.0); }

// One perform call. OneSignal: the first input channel into the first output.
template <bool OneSignal>
void drive_perform64(drive_object* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                     long sampleframes, long flags, void* userparam);
