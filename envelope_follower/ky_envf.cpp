// ky.envf~: one signal in, its envelope out. Nothing but "dsp64", "version"
// and "assist" reaches it: a running object keeps its creation settings.
#include "envelope_follower/envf.h"

TAVIK_EXPORT void ext_main(void*) {
  t_class* c = class_new(kEnvfClassName, (method)envf_new, (method)envf_free, (long)sizeof(envf_object), nullptr,
                         A_GIMME, 0);
  class_addmethod(c, (method)envf_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)envf_version, "version", 0);
  class_addmethod(c, (method)envf_assist, "assist", A_CANT, 0);
  class_dspinit(c);
  class_register(gensym("box"), c);
  envf_class = c;
}
