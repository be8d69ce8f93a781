#include "envelope_follower/envf.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dynamics/glue/host_methods.h"
#include "dynamics/glue/view_meter.h"

t_class* envf_class = nullptr;

namespace {

constexpr double pi = 3.141592653589793;

// Per-sample steps, each in its written order of operations.

// Rises at once to the rectified level r, else falls toward it by 261/263.
inline double envf_peak(double env, double r) {
  const double d = env - r;
  if (d <= 0) return r;
  return r + (d * 261.0) / 263.0;
}

inline double envf_smoother(double smooth, double env, double coef) { return (smooth - env) * coef + env; }

// A NaN or an infinity would stay in the high-pass memory for the object's
// life (nothing resets it); such a sample counts as silence.
inline double envf_finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.0; }

double envf_lp_coef(double sr, double lp_freq) { return std::sin((-pi / (0.5 * sr)) * lp_freq) + 1.0; }

void envf_design(envf_object* x) {
  BiqQ(x->sr, &x->FilterCoeff.c, x->hp_type, x->hp_freq, x->hp_q, x->hp_gain_db);
}

// One change of the settings, then the post of what the perform reads. The
// mailbox is open throughout, so a second sender waits for the whole change
// and the perform keeps running on the set it holds. The set carries no
// requests: every post is written whole, over whatever the slot held.
template <class Change>
void envf_change(envf_object* x, Change change) {
  mailbox_send(x->post, change, [x](envf_set& s, bool) {
    s.hp = x->FilterCoeff.c;
    s.lp_coef = x->lp_coef;
  });
}

// Index 0 only: the object has one inlet and one outlet.
const assist_texts envf_texts = {{"Signal input", nullptr}, {"(signal) envfd input", nullptr}};

}  // namespace

// Whatever follows the class name in the box, "@" words included, is ignored:
// the class has nothing a creation argument could set.
void* envf_new(t_symbol*, long, t_atom*) {
  auto* x = static_cast<envf_object*>(object_alloc(envf_class));
  if (!x) return nullptr;
  box_colour_new(&x->ob.z_ob, &x->box, &x->box_color);
  x->sr = 48000.0;
  x->FilterCoeff = {};
  x->hp_state = {};
  x->hp_type = biquad_highpass;
  x->hp_freq = 50.0;
  x->hp_gain_db = 0.0;
  x->hp_q = 0.7;
  x->env = 0.0;
  x->lp_freq = 400.0;
  mailbox_init(x->post);
  envf_change(x, [x] {
    envf_design(x);
    x->lp_coef = envf_lp_coef(x->sr, x->lp_freq);
  });
  // Nobody else has the object yet: the perform starts on the creation set.
  mailbox_take(x->post);
  z_dsp_setup(&x->ob, 1);
  outlet_new(x, "signal");
  return x;
}

void envf_free(envf_object* x) { z_dsp_free(&x->ob); }

// The host keeps the perform out meanwhile: the memories are reset here
// directly, and the perform starts the run on this start's set, even when a
// vector meets the mailbox open at once.
void envf_dsp64(envf_object* x, t_object* dsp64, short*, double sr, long, long) {
  envf_change(x, [x, sr] {
    if (sr != x->sr) {
      x->sr = sr;
      x->env = 0.0;
      x->smooth = 0.0;
      envf_design(x);  // the high-pass memory carries over
    }
    x->lp_coef = envf_lp_coef(x->sr, x->lp_freq);
  });
  mailbox_take(x->post);
  object_method(dsp64, gensym("dsp_add64"), &x->ob.z_ob, (t_perfroutine64)(method)envf_perform64, 0L, nullptr);
}

void envf_perform64(envf_object* x, t_object*, double** ins, long, double** outs, long, long n, long, void*) {
  if (x->ob.z_disabled || n == 0) return;
  const double* in = ins[0];
  double* out = outs[0];
  // A post the message side is still writing comes at the next vector; this
  // one runs on the set taken last.
  mailbox_take(x->post);
  const envf_set& set = mailbox_held(x->post);
  const biquad_coeffs c = set.hp;
  const double lp_coef = set.lp_coef;
  double s1 = x->hp_state.s1, s2 = x->hp_state.s2;
  double env = x->env, smooth = x->smooth;
  for (long i = 0; i < n; ++i) {
    const double y = tdf2_step(c, s1, s2, envf_finite(in[i]));
    env = envf_peak(env, std::fabs(y));
    smooth = envf_smoother(smooth, env, lp_coef);
    out[i] = smooth * kEnvfOutputScale;
  }
  x->hp_state.s1 = s1;
  x->hp_state.s2 = s2;
  x->env = env;
  x->smooth = smooth;
}

void envf_version(envf_object*) { dyn_version(kEnvfBanner); }

void envf_assist(envf_object*, void*, long kind, long index, char* s) { dyn_assist(&envf_texts, kind, index, s); }

void envf_hpfilterF(envf_object* x, double hz) {
  if (std::isnan(hz)) return;
  envf_change(x, [x, hz] {
    x->hp_freq = hz < 30.0 ? 30.0 : std::min(hz, 5000.0);
    envf_design(x);
  });
}

void envf_hpfilterG(envf_object* x, double db) {
  if (std::isnan(db)) return;
  envf_change(x, [x, db] {
    x->hp_gain_db = db < -60.0 ? -60.0 : std::min(db, 40.0);
    envf_design(x);
  });
}

void envf_hpfilterQ(envf_object* x, double q) {
  if (std::isnan(q)) return;
  envf_change(x, [x, q] {
    x->hp_q = q < 0.001 ? 0.001 : std::min(q, 20.0);
    envf_design(x);
  });
}

void envf_hpfilterT(envf_object* x, long type) {
  envf_change(x, [x, type] {
    x->hp_type = static_cast<std::int16_t>(type <= 0 ? 0 : type >= 6 ? 6 : type);
    envf_design(x);
  });
}

void envf_lpfilter(envf_object* x, double hz) {
  if (std::isnan(hz)) return;
  envf_change(x, [x, hz] {
    x->lp_freq = hz;
    x->lp_coef = envf_lp_coef(x->sr, x->lp_freq);
  });
}
