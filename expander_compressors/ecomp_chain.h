// The expander-compressor chain: the expander stage, its dry/wet as the middle
// form, the compressor stage and the compressor's output form on the series
// engine, built once in the library, one entry per detector shape.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "expander_compressors/ecomp_object.h"

// Made by every constructor; the meter steps only read them.
inline t_symbol* ecomp_sym_emeter = nullptr;
inline t_symbol* ecomp_sym_cmeter = nullptr;

void ecomp_chain_all(ecomp_object* x, const chain_io& io);    // every channel drives both detectors
void ecomp_chain_first(ecomp_object* x, const chain_io& io);  // "hoa": the first channel alone
// ky.ecomp~: one channel; io.det is the expander's source, io.key the key input
void ecomp_chain_one(ecomp_object* x, const chain_io& io);
