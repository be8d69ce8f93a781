// The signal side of the host: inlets, the DSP object and the block size.
#include "host/standin/world.h"

using standin::Instance;
using standin::World;

namespace standin {

// Integers arrive packed into pointer slots. For "getnuminputchannels", argv[1] is the inlet index
// and the count comes back the same way, with null for an index outside inlet_chans. For
// "dsp_add64", argv[1] to argv[3] fill the same fields as dsp_add64.
void* DspObject::method(t_symbol* s, long argc, void** argv) {
  if (s == gensym("getnuminputchannels")) {
    long inlet = argc >= 2 ? static_cast<long>(reinterpret_cast<intptr_t>(argv[1])) : 0;
    if (inlet < 0 || inlet >= static_cast<long>(inlet_chans.size())) return nullptr;
    return reinterpret_cast<void*>(static_cast<intptr_t>(inlet_chans[inlet]));
  }
  if (s == gensym("dsp_add64") && argc >= 2) {
    routine = reinterpret_cast<t_perfroutine64>(argv[1]);
    flags = argc >= 3 ? static_cast<long>(reinterpret_cast<intptr_t>(argv[2])) : 0;
    userparam = argc >= 4 ? argv[3] : nullptr;
  }
  return nullptr;
}

}  // namespace standin

// A negative signal count is stored as 0; z_dsp_free and object_free clear the chain flag again.
void z_dsp_setup(t_pxobject* x, long nsignals) {
  Instance* inst = World::get().find_instance(x);
  if (!inst) return;
  inst->nsignals = nsignals < 0 ? 0 : nsignals;
  inst->in_dsp_chain = true;
}

void z_dsp_free(t_pxobject* x) {
  Instance* inst = World::get().find_instance(x);
  if (inst) inst->in_dsp_chain = false;
}

long sys_getblksize() { return World::get().blksize; }

void dsp_add64(t_object* dsp64, t_object*, t_perfroutine64 f, long flags, void* userparam) {
  auto* d = dynamic_cast<standin::DspObject*>(standin::object_of(dsp64));
  if (!d) return;
  d->routine = f;
  d->flags = flags;
  d->userparam = userparam;
}
