// The filter bank's record, shared by mcs.ky.bfilter~ and ky.bfilter~.
//
// Who touches what:
//   message side only   FilterParam, FilterCoeff, av/ac, mode, mode_hint,
//                       filters, sr (between DSP starts): the bank as the
//                       user set it
//   message -> perform  post: after every change the message side posts one
//                       whole bfilter_set (the sections to run, and a request
//                       to restart the memory); the perform takes it at the
//                       start of a vector, or runs on the set it holds
//                       while one is being written: no vector waits for a
//                       message, and none goes silent for one
//   perform only        FilterHist/hist_chans, which "dsp64" (re)makes and
//                       the destructor frees while the host keeps the
//                       perform out
//   both, relaxed       bypass (the attribute)
#pragma once

#include "dsp_library/biquad.h"
#include "dynamics/blocks/handover.h"
#include "dynamics/glue/host_methods.h"
#include "filter_bank/biquad_cascade.h"
#include "host/ext.h"

// What tells the two classes apart.
struct bfilter_class {
  const char* name;
  const char* banner;
  assist_texts texts;
  bool one_signal;  // a plain signal inlet and outlet, else a multichannel cord
  t_class* cls = nullptr;  // set by the class set-up
};

// Each channel's memory has room for the largest bank, so that a change of
// N never has to replace it under the perform.
inline constexpr long kBankMemoryStride = cascade_memory_size(kBankMaxSections);

// What the perform runs: one complete set, as the message side last posted it.
struct bfilter_set {
  long n;  // sections; 0 while the bank lacks its coefficients (silence)
  // Every channel's memory restarts from rest before this set runs ("clear",
  // a new count, a reload of the arrays). Stays raised until the perform has
  // taken a post that carries it.
  bool rest;
  biquad_coeffs sections[kBankMaxSections];
};

struct bfilter_object {
  t_pxobject ob;
  double sr;
  relaxed<signed char> bypass;
  t_atom* av;  // the dump list
  long ac;
  signed char mode;  // 0 "param", 1 "cascade"
  long filters;      // N, 1..48
  mailbox<bfilter_set> post;
  // Message side: a list that resizes the bank goes through the presets on
  // its way; its posts wait for its end, so that no vector runs on them.
  short post_hold;
  bool rest_waiting;  // a held post asked for the memory to restart
  double* FilterCoeff;  // N biquad_coeffs
  // Memory: hist_chans channels of kBankMemoryStride doubles, one block; a
  // bank of N sections uses the first cascade_memory_size(N) of each.
  double* FilterHist;
  long hist_chans;
  double* FilterParam;  // N biquad_params
  t_outlet* dump_outlet;
  channel_counts counts;  // multichannel class: in_chans[0] is the inlet's count
  t_object* box;
  signed char mode_hint;  // the host has read "mode"
  const bfilter_class* kind;
};
