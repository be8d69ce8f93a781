// ky.envf~: the envelope follower. A 50 Hz high-pass takes the DC and rumble
// out, a peak follower rises at once with the rectified signal and falls by
// 261/263 per sample, and a one-pole low-pass at 400 Hz smooths the result.
#pragma once

#include <cstdint>

#include "dsp_library/biquad.h"
#include "dynamics/blocks/handover.h"
#include "host/ext.h"

// The high-pass section in its first five values; the sixth is not used.
struct envf_section {
  biquad_coeffs c;
  double unused;
};

// The section's transposed-direct-form-II memory; the last two are not used.
struct envf_hp_memory {
  double s1;
  double s2;
  double unused[2];
};

// What the perform reads of the settings, whole: the high-pass section and
// the smoother coefficient, posted together by every change of either.
struct envf_set {
  biquad_coeffs hp;
  double lp_coef;
};

// Two sides share the record. The settings (sr, lp_freq, the hp_* values) and
// what is designed from them (FilterCoeff, lp_coef) belong to the message
// side: the setters and DSP start change them with the mailbox open and post
// the designed pair to `post`. The memories (env, smooth, hp_state) belong to
// the perform, which runs on the last post it took; only the constructor and
// DSP start, with the perform kept out, touch them otherwise.
struct envf_object {
  t_pxobject ob;
  double sr;       // Hz; 48000 until the first DSP start
  double env;      // peak-follower envelope
  double smooth;   // the one-pole smoother's output
  double lp_coef;  // 1 + sin(-pi·lp_freq/(sr/2))
  double lp_freq;  // smoother cutoff, Hz
  // Both small blocks live in the record, so there is no allocation that can
  // fail and leave the designer or the perform without them.
  envf_section FilterCoeff;
  envf_hp_memory hp_state;
  double hp_freq;     // Hz, 30..5000
  double hp_gain_db;  // dB, -60..40
  double hp_q;        // 0.001..20
  std::int16_t hp_type;
  t_object* box;
  t_jrgba box_color;
  mailbox<envf_set> post;
};

inline constexpr const char* kEnvfClassName = "ky.envf~";
inline constexpr const char* kEnvfBanner = "ky.envf~ -> V1.4.1 2022";
// The smoother's output is scaled by this to read as the signal's peak.
inline constexpr double kEnvfOutputScale = 1.059254;

// The class, set by ext_main.
extern t_class* envf_class;

void* envf_new(t_symbol* s, long argc, t_atom* argv);
void envf_free(envf_object* x);
void envf_dsp64(envf_object* x, t_object* dsp64, short* count, double sr, long maxvectorsize, long flags);
void envf_perform64(envf_object* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                    long n, long flags, void* userparam);
void envf_version(envf_object* x);
void envf_assist(envf_object* x, void* b, long kind, long index, char* s);

// Filter setters that no message or attribute reaches. Each stores its value
// (clamped as its comment says), redesigns with the stored others and posts
// the result; the perform runs on it from its next vector. A value that is
// not a number changes nothing and posts nothing.
void envf_hpfilterF(envf_object* x, double hz);      // 30..5000 Hz
void envf_hpfilterG(envf_object* x, double db);      // -60..40 dB
void envf_hpfilterQ(envf_object* x, double q);       // 0.001..20
void envf_hpfilterT(envf_object* x, long type);      // 0..6
void envf_lpfilter(envf_object* x, double hz);       // unclamped
