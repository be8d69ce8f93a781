// The filter bank, written once for mcs.ky.bfilter~ and ky.bfilter~: a
// cascade of 1 to 48 biquad sections per channel, set by five parameters per
// filter ("param" mode, designed with BiqQ) or by raw normalised coefficients
// ("cascade" mode). A class file states its bfilter_class and calls
//   bfilter_setup_for<kind>();
// from its ext_main.
#pragma once

#include "filter_bank/bfilter_object.h"

// ---------------------------------------------------------------- object

void* bfilter_new(bfilter_class* k, long argc, t_atom* argv);
void bfilter_free(bfilter_object* x);
// The count a creation argument asks for: a number truncated toward zero,
// 0 gives 1, a negative count or one above 48 gives 48; anything else (a
// symbol, no argument, NaN) leaves the default 1.
long bfilter_count_arg(long argc, const t_atom* argv);

// ---------------------------------------------------------------- messages

void bfilter_filterF(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_filterG(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_filterQ(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_filterT(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_filterB(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_list(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_cascade(bfilter_object* x, t_symbol* s, long argc, t_atom* argv);
void bfilter_clear(bfilter_object* x);
void bfilter_dump(bfilter_object* x);
void bfilter_reset(bfilter_object* x);
void bfilter_version(bfilter_object* x);
void bfilter_assist(bfilter_object* x, void* b, long kind, long index, char* s);
long bfilter_multichanneloutputs(bfilter_object* x, long index);
long bfilter_inputchanged(bfilter_object* x, long index, long count);

// ---------------------------------------------------------------- audio

void bfilter_dsp64(bfilter_object* x, t_object* dsp64, short* count, double sr, long maxvectorsize, long flags);
void bfilter_perform64(bfilter_object* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                       long sampleframes, long flags, void* userparam);

// ---------------------------------------------------------------- class

void bfilter_setup(bfilter_class* k, method mnew);

template <bfilter_class& K>
void* bfilter_new_of(t_symbol*, long argc, t_atom* argv) {
  return bfilter_new(&K, argc, argv);
}

template <bfilter_class& K>
void bfilter_setup_for() {
  bfilter_setup(&K, (method)bfilter_new_of<K>);
}
