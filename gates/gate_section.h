// The gate section: the laws of the on/off gates (mcs.ky.gate~, ky.gate~).
//
// The gate opens (target 1) while the detected level is at or above
// thresh_lin, 1.5 dB under the threshold, and for the hold after it falls
// below; otherwise it closes to the floor att_lin. Opening is the attack side
// of the gain smoother, closing the release side. The one-pole times are
// divided by a time scale that grows as the threshold falls; the threshold
// law refreshes the scale, but the coefficients keep the old one until the
// next attack, release or mode change or DSP start.
//
// These are not the compressor's laws: the ramps have a 1 ms floor and no
// attack_min, and every formula keeps its written order of operations.
// Times in ms, levels and gains linear unless the name says dB.
#pragma once

#include "dynamics/sections/exp_section.h"  // hold_state, hold_law

struct gate_section {
  relaxed<double> thresh;        // dB, −99 .. 0
  relaxed<double> thresh_lin;    // 10^((thresh − 1.5)·0.05): the level at and above which the gate opens
  relaxed<double> attack;        // ms, the opening time, as given
  relaxed<double> release;       // ms, the closing time, as given
  relaxed<double> attack_min;    // ms, 2000/sr
  relaxed<double> release_min;   // ms, 2000/sr
  relaxed<double> attack_coef;   // one-pole coefficient (modes 0, 2) or ramp length (1, 3)
  relaxed<double> release_coef;  // one-pole coefficient (modes 2, 3) or ramp length (0, 1)
  relaxed<double> attack_inv;    // 1/n or 1/N
  relaxed<double> release_inv;
  relaxed<double> time_scale;    // S, from the threshold as handed to its law, before the clamp
  relaxed<double> att;           // dB, the floor, −99 .. 0
  relaxed<double> att_lin;       // the gain of the closed gate
  hold_state hs;
  relaxed<double> lp_coef;       // one-pole on the detected level (ky.gate~ only)
  relaxed<double> lp_freq;       // Hz
  relaxed<char> mode;            // 0 basic, 1 smooth, 2 hard, 3 smooth hard
};

// The laws. A value that is not a number changes nothing, except at the
// threshold, which then takes −99 dB for both the threshold and the scale.
void gate_seuil(gate_section* s, double t);
void gate_attenuation(gate_section* s, double v);
void gate_attack(gate_section* s, double sr, double v);
void gate_release(gate_section* s, double sr, double v);
void gate_mode(gate_section* s, double sr, long m);  // clamps to 0..3
void gate_lpfilter(gate_section* s, double sr, double f);
void gate_hold(gate_section* s, double sr, double v);

// Creation at sample rate sr, in the constructors' order: the literals (a
// time scale of 4.638510649 as written, not the law's value for −60), the
// attack, hold and release laws, the minima and the low-pass. The owner
// declares the clip ranges of attack and release from the minima.
void gate_section_new(gate_section* s, double sr);
// DSP start: the minima, the times raised to them, the low-pass, the attack,
// hold and release laws on the stored values. A running hold stays (cut to
// the new length if longer); the owner re-declares its clip ranges.
void gate_section_dsp(gate_section* s, double sr);
