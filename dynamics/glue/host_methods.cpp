/*
 * Tracks the channel counts of the multichannel inlets, and answers "assist" and "version". The
 * inputchanged calls update in_chans at any time; channel_counts_dsp copies them into dsp_chans at
 * DSP start, so the perform routine keeps the counts of the last start.
 */
#include "dynamics/glue/host_methods.h"

#include <cstdint>
#include <cstdio>

void channel_counts_new(channel_counts* c) {
  // Before any inputchanged, the signal inlet counts 2 channels and the key inlet none.
  c->in_chans[0] = 2;
  c->in_chans[1] = 0;
}

long channel_counts_dsp(channel_counts* c, t_object* dsp64, t_object* x) {
  // The host returns the count in the pointer itself.
  void* n = object_method(dsp64, gensym("getnuminputchannels"), x, 0L);
  c->numinputchannels = static_cast<long>(reinterpret_cast<intptr_t>(n));
  c->dsp_chans[0] = c->in_chans[0];
  c->dsp_chans[1] = c->in_chans[1];
  return c->numinputchannels;
}

// Every outlet takes the signal inlet's count.
long channel_counts_outputs(const channel_counts* c, long) { return c->in_chans[0]; }

long channel_counts_changed2(channel_counts* c, long index, long count) {
  // Only the two signal inlets have a count; anything else would write past them.
  if (index < 0 || index > 1) return 0;
  // 1 reports a change, 0 an unchanged count.
  if (c->in_chans[index] == count) return 0;
  c->in_chans[index] = count;
  return 1;
}

long channel_counts_changed1(channel_counts* c, long, long count) {
  if (c->in_chans[0] == count) return 0;
  c->in_chans[0] = count;
  return 1;
}

void dyn_assist(const assist_texts* t, long kind, long index, char* s) {
  if (index < 0 || index > 1) return;
  // Kind 1 selects the inlet text, any other kind the outlet text.
  const char* text = kind == 1 ? t->inlet[index] : t->outlet[index];
  if (text) std::sprintf(s, "%s", text);
}

void dyn_version(const char* banner) { post("%s %s", banner, kMakersNotice); }
