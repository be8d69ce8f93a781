// The host methods that the dynamics externals answer alike: "version",
// "assist", and the channel counts of the multichannel variants
// ("multichanneloutputs", "inputchanged", "getnuminputchannels" at DSP start).
#pragma once

#include "host/ext.h"

// Channel counts of a multichannel external's signal inlets.
struct channel_counts {
  long numinputchannels;  // inlet 0, as the host reported it at the last DSP start
  long in_chans[2];       // per signal inlet, as "inputchanged" last reported it
  // in_chans at the last DSP start. "inputchanged" may rewrite in_chans before
  // the next one, but the per-channel arrays and the host's signal arrays keep
  // these counts until then.
  long dsp_chans[2];
};

// Main inlet 2, key inlet 0.
void channel_counts_new(channel_counts* c);
// DSP start: asks the DSP object for the channel count of inlet 0, stores it
// and returns it, and keeps in_chans as dsp_chans.
long channel_counts_dsp(channel_counts* c, t_object* dsp64, t_object* x);
// "multichanneloutputs": the signal outlet carries as many channels as the main inlet.
long channel_counts_outputs(const channel_counts* c, long index);
// "inputchanged", two signal inlets: 1 if the stored count changed, else 0.
long channel_counts_changed2(channel_counts* c, long index, long count);
// "inputchanged", one signal inlet: the count of inlet 0 whatever the index.
long channel_counts_changed1(channel_counts* c, long index, long count);

// Help texts; null where the external has no such inlet or outlet.
struct assist_texts {
  const char* inlet[2];
  const char* outlet[2];
};
// "assist": kind 1 asks about an inlet, any other kind about an outlet. An
// index the external does not have leaves the buffer untouched.
void dyn_assist(const assist_texts* t, long kind, long index, char* s);

// What follows every banner in the same line.
inline constexpr const char* kMakersNotice = "(c) the tavik developers";
// "version": the banner ("class -> Vx.y.z year") and the maker's notice, one line.
void dyn_version(const char* banner);
