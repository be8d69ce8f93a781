// The filter bank's record, shared by mcs.ky.bfilter~ and ky.bfilter~.
//
// Who touches what:
//   message side only   FilterParam, av/ac, mode, mode_hint, sr (between DSP starts)
//   both, under guard   filters, changed, FilterCoeff, the memory (hist*)
//   audio side only     setup/setup_n, which "dsp64" also builds while the
//                       host has stopped the audio thread
//   both, relaxed       bypass (the attribute)
// The guard (dynamics/handover.h) is held by the message side around every
// write of the shared arrays and every release or replacement of one; the
// perform tries it once per vector and writes silence when it misses.
#pragma once

#include "dsp_library/biquad.h"
#include "dynamics/handover.h"
#include "dynamics/host_methods.h"
#include "filter_bank/biquad_cascade.h"
#include "host/ext.h"

// What tells the two classes apart.
struct bfilter_class {
  const char* name;
  const char* banner;
  assist_texts texts;
  bool multichannel;
  t_class* cls;
};

struct bfilter_object {
  t_pxobject ob;
  double sr;
  relaxed<signed char> bypass;
  short changed;  // FilterCoeff is newer than setup
  t_atom* av;     // the dump list
  long ac;
  signed char mode;  // 0 "param", 1 "cascade"
  long filters;      // N, 1..48
  // The sections the cascade runs: a copy of FilterCoeff taken at the first
  // vector after a change, held in the record so that the audio thread never
  // allocates.
  biquad_coeffs setup[kBankMaxSections];
  long setup_n;
  double* FilterCoeff;  // N biquad_coeffs
  // Memory: hist_chans channels of cascade_memory_size(hist_sections) doubles,
  // one block.
  double* FilterHist;
  long hist_chans;
  long hist_sections;
  double* FilterParam;  // N biquad_params
  t_outlet* dump_outlet;
  channel_counts counts;  // multichannel class: in_chans[0] is the inlet's count
  t_object* box;
  signed char mode_hint;  // the host has read "mode"
  handover guard;
  const bfilter_class* kind;
};
