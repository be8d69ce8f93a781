// The perform routine: state into locals, one loop per channel, state back.
// The shaper is picked once per vector (computed while the table refills or
// with "engine" on, else read from the table); only a refill that completes
// mid-vector switches it, once.
#include <algorithm>
#include <cstring>

#include "drive/drive_object.h"

namespace {

// The gained input clamped to ±10. A sample that is not a number counts as
// 0: it would index outside the table and stay in the section memory.
inline double drive_input(double in_lin, double s) {
  const double x = in_lin * s;
  if (x < -10.0) return -10.0;
  if (x > 10.0) return 10.0;
  return x == x ? x : 0.0;
}

// The three sections in transposed direct form II; s holds s1, s2 per section.
inline double drive_sections(const biquad_coeffs* cf, double* s, double u) {
  for (int k = 0; k < drive_nfilters; ++k) u = tdf2_step(cf[k], s[2 * k], s[2 * k + 1], u);
  return u;
}

// Frames j.. of one channel while more() holds; returns where it stopped.
template <class Shape, class More>
long drive_frames(const drive_set& p, double* s, const double* in, double* out, long j, long n, Shape shape,
                  More more) {
  for (; j < n && more(); ++j) {
    const double x = drive_input(p.input_lin, in[j]);
    const double v = drive_sections(p.FilterCoeff, s, shape(x));
    out[j] = (v * p.wet) * p.output_lin + p.dry * x;
  }
  return j;
}

// The table refill: fills entries in processing order, one per sample, and
// clears the flag on the sample after the last entry.
struct drive_refill {
  double* table;
  int32_t pos;
  bool on;

  void step(double neg_k, double norm) {
    if (pos <= drive_table_last) {
      table[pos] = drive_table_entry(neg_k, norm, pos);
      ++pos;
    } else {
      pos = 0;
      on = false;
    }
  }
};

void drive_channel(const drive_set& p, drive_refill& fill, bool engine, const double* table, const double* in,
                   double* out, long n, double* state) {
  double s[2 * drive_nfilters];
  std::copy(state, state + 2 * drive_nfilters, s);
  const auto always = [] { return true; };
  const auto exact = [&p](double x) { return drive_shape(p.neg_k, p.shaper_norm, x); };
  long j = 0;
  if (fill.on) {
    j = drive_frames(p, s, in, out, j, n,
                     [&](double x) {
                       fill.step(p.neg_k, p.shaper_norm);
                       return exact(x);
                     },
                     [&fill] { return fill.on; });
  }
  if (engine) drive_frames(p, s, in, out, j, n, exact, always);
  else drive_frames(p, s, in, out, j, n, [table](double x) { return table[drive_table_index(x)]; }, always);
  std::copy(s, s + 2 * drive_nfilters, state);
}

void silence(double** outs, long from, long to, long n) {
  for (long c = std::max(from, 0L); c < to; ++c) std::fill(outs[c], outs[c] + n, 0.0);
}

}  // namespace

template <bool OneSignal>
void drive_perform64(drive_object* x, t_object*, double** ins, long numins, double** outs, long numouts,
                     long sampleframes, long, void*) {
  if (x->ob.z_disabled) return;
  const long n = sampleframes;
  if (n <= 0) return;
  const long nio = std::min(numins, OneSignal ? std::min(numouts, 1L) : numouts);
  if (x->bypass) {
    for (long c = 0; c < nio; ++c)
      if (ins[c] != outs[c]) std::memmove(outs[c], ins[c], static_cast<size_t>(n) * sizeof(double));
    silence(outs, nio, numouts, n);
    return;
  }
  // A post waiting since the last vector comes in whole; when the message
  // side is writing one right now, this vector runs on the set held so far.
  drive_take(x);
  if (!x->filter_state) {
    silence(outs, 0, numouts, n);
    return;
  }
  const long nch = std::min(nio, x->state_chans);
  const drive_set p = mailbox_held(x->post);
  // The channels share one fill position, channel after channel.
  drive_refill fill{x->shaper_table, x->table_pos, x->table_rebuild != 0};
  const bool engine = x->engine != 0;
  for (long c = 0; c < nch; ++c)
    drive_channel(p, fill, engine, x->shaper_table, ins[c], outs[c], n, x->filter_state + c * 2 * drive_nfilters);
  x->table_pos = fill.pos;
  x->table_rebuild = fill.on ? 1 : 0;
  silence(outs, nch, numouts, n);
}

template void drive_perform64<false>(drive_object*, t_object*, double**, long, double**, long, long, long, void*);
template void drive_perform64<true>(drive_object*, t_object*, double**, long, double**, long, long, long, void*);
