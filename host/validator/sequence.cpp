// Everything at once: a random sequence of vectors, messages, attributes,
// bursts, DSP restarts, queue pumps, view changes and frees from the seed.
#include <string>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

// Everything at once, in an order drawn from the seed.
void Validator::sequence() {
  // A known fault on "sequence" skips the whole phase.
  if (!allowed("sequence")) return;
  // The number of random steps: 20000 with full, 1500 otherwise.
  const long steps = opt_.full ? 20000 : 1500;
  auto methods = user_methods();
  std::vector<standin::Attr*> attrs;
  // Attributes and messages with known faults are left out of the draw. Bursts are drawn only if
  // both burst checks run.
  for (auto& a : cls_ptr_->attrs)
    if (allowed("attr:" + std::string(a->name->s_name))) attrs.push_back(a.get());
  std::erase_if(methods, [&](auto& m) { return !allowed("message:" + std::string(m.first->s_name)); });
  bool bursts = allowed("burst-nan") && allowed("burst-inf");
  // Each fresh object gets a new trail from create, then the basic DSP start.
  auto fresh = [&] {
    create("seq", "sequence");
    if (obj_) basic_dsp();
  };
  fresh();
  for (long k = 0; k < steps; ++k) {
    ++rep_.sequence_steps;
    trim_log();
    // After a finding, the object is replaced, so each finding's trail begins at its own object. A
    // failed creation ends the phase.
    if (!obj_ || tainted_) {
      fresh();
      if (!obj_) return;
    }
    // r chooses the step: vector 30%, message 22%, attribute 24%, burst 3%, DSP restart 4%, pump
    // 5%, view 4%, host queries 3%, shorter vector 2%, reading all attributes 1%, free 2%.
    double r = rng_.unit();
    // Noise is listed twice, so it comes up 2 times in 6.
    Sig sigs[] = {Sig::silence, Sig::dc, Sig::noise, Sig::noise, Sig::square, Sig::subnormal};
    if (r < 0.30) {
      run(vs_ ? vs_ : 64, sigs[rng_.below(6)], sigs[rng_.below(6)], "sequence");
    } else if (r < 0.52) {
      if (!methods.empty()) {
        auto& [sel, m] = methods[rng_.below(methods.size())];
        auto args = message_args(*m);
        send_method(sel, args[rng_.below(args.size())], "sequence");
      }
    } else if (r < 0.76) {
      if (!attrs.empty()) {
        standin::Attr& a = *attrs[rng_.below(attrs.size())];
        auto vals = attr_values(a, false);
        set(a, vals[rng_.below(vals.size())], "sequence");
      }
    } else if (r < 0.79) {
      if (bursts) run(vs_ ? vs_ : 64, rng_.pick(std::vector<Sig>{Sig::nan, Sig::pinf, Sig::ninf}), Sig::noise, "sequence");
    } else if (r < 0.83) {
      if (cls_ptr_->dsp) {
        // Multichannel inlets draw 1, 2 or 8 channels and others take 1. One time in five, the
        // second inlet gets 0 channels.
        std::vector<long> c(static_cast<size_t>(nsig_));
        for (auto& n : c) n = mc_ ? rng_.pick(std::vector<long>{1, 2, 8}) : 1;
        if (nsig_ > 1 && rng_.chance(0.2)) c[1] = 0;
        dsp(rng_.pick(kRates), rng_.pick(std::vector<long>{16, 64, 256}), c);
      }
    } else if (r < 0.88) {
      note("pump");
      step("sequence: pump");
      Host::get().pump();
    } else if (r < 0.92) {
      switch (rng_.below(4)) {
        case 0: note("lock"), obj_->set_locked(rng_.chance(0.5)); break;
        case 1: note("visible"), obj_->set_visible(rng_.chance(0.7)); break;
        case 2: note("bgcolor"), obj_->set_bgcolor({rng_.unit(), rng_.unit(), rng_.unit(), 1}); break;
        // Only one draw in five of this case frees the view.
        default: if (rng_.chance(0.2)) note("free view"), obj_->free_view(); break;
      }
    } else if (r < 0.95) {
      host_queries("sequence");
    } else if (r < 0.97) {
      // The length is from 1 to vs_ - 1: for vs_ = 64, below(63) gives 0 to 62, so 1 to 63
      // samples.
      if (allowed("vector-shorter") && vs_ > 1) run(1 + static_cast<long>(rng_.below(static_cast<size_t>(vs_ - 1))), Sig::noise, Sig::noise, "sequence");
    } else if (r < 0.98) {
      get_all("sequence");
    } else {
      // Freed with DSP running and whatever the object queued still pending.
      note("free");
      step("sequence: free");
      fresh();
    }
  }
  // The last object is freed at the end of the phase, while DSP is still running.
  obj_.reset();
}

}  // namespace tavik::validate
