// The signal grid: DSP starts over rates, vector sizes and channel counts,
// vectors shorter and longer than the block, and in-place buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/validator/run.h"

namespace tavik::validate {

void Validator::grid_combo(double sr, long vs, const std::vector<long>& chans) {
  ++rep_.combos;
  // Builds a fresh object when there is none, when the last one was tainted, or on a 20% draw.
  // Otherwise the DSP start below is a restart on the object already running.
  if (!obj_ || tainted_ || rng_.chance(0.2)) create("grid", "dsp-grid");  // else a restart on a living object
  if (!obj_) return;
  dsp(sr, vs, chans);
  long total = 0;
  // An unconnected inlet (count 0) still counts as one channel: {8, 0} gives 9.
  for (long c : chans) total += std::max(1L, c);
  // About 50 ms of audio (a meter period), fewer vectors for the widest combinations.
  long vectors = std::clamp(static_cast<long>(0.05 * sr / static_cast<double>(vs)), 2L, opt_.full ? 64L : 16L);
  // Caps the widest buffers: 64 channels at vector 4096 gives 262144 ≥ 65536, so at most 2 vectors
  // run (8 in a full run).
  if (total * vs >= 64 * 1024) vectors = std::min(vectors, opt_.full ? 8L : 2L);
  // Odd vectors feed a square wave to the second signal instead of noise.
  for (long k = 0; k < vectors && !tainted_; ++k) run(vs, Sig::noise, k & 1 ? Sig::square : Sig::noise, "dsp-grid");
  if (tainted_) return;
  // Vector sizes off the started block: half (0 for a block of 1) and one past double. Then one
  // more normal vector follows, so the object must recover.
  if (allowed("vector-shorter")) run(vs / 2, Sig::noise, Sig::noise, "vector-shorter");
  if (!tainted_ && allowed("vector-longer")) run(vs * 2 + 1, Sig::noise, Sig::noise, "vector-longer");
  if (!tainted_) run(vs, Sig::square, Sig::noise, "dsp-grid");
  if (!tainted_) host_queries("dsp-grid");
}

void Validator::dsp_grid() {
  if (!allowed("dsp-grid")) return;
  // Starts with one empty channel list and extends it one signal inlet at a time. With two inlets
  // and no multichannel, it goes {} → {1} → {1,1} and {1,0}.
  std::vector<std::vector<long>> counts{{}};
  // nsig_ is only known once an object exists, so one is built before the lists are formed.
  if (!create("grid", "dsp-grid")) return;  // to learn the inlets
  for (long i = 0; i < nsig_; ++i) {
    std::vector<std::vector<long>> next;
    for (auto& c : counts)
      for (long n : mc_ ? kChans : std::vector<long>{1}) {
        next.push_back(c), next.back().push_back(n);
        if (i > 0 && n == 1) next.push_back(c), next.back().push_back(0);  // an unconnected key
      }
    counts = next;
  }
  struct Combo { double sr; long vs; std::vector<long> chans; };
  std::vector<Combo> all;
  // Every rate, block size and channel list together.
  for (double sr : kRates)
    for (long vs : kBlocks)
      for (auto& c : counts) all.push_back({sr, vs, c});
  std::vector<Combo> chosen;
  if (opt_.full) {
    chosen = all;
  } else {
    // The corners, then a fixed-seed sample of the rest.
    long wide = mc_ ? 64 : 1;
    std::vector<long> w(static_cast<size_t>(nsig_), wide), n1(static_cast<size_t>(nsig_), 1);
    // Lowest rate with the smallest vector on mono inputs; highest rate with the largest vector on
    // the widest inputs; a mid rate with a short vector on the widest inputs.
    chosen.push_back({8000, 1, n1});
    chosen.push_back({384000, 4096, w});
    chosen.push_back({44100, 16, w});
    // With two or more multichannel inlets, the second inlet is set wide against a 2-channel first
    // inlet, then narrow against wide others, then unconnected against 8 channels elsewhere.
    if (nsig_ > 1 && mc_) {
      auto key_wide = n1;
      key_wide[1] = 64;
      key_wide[0] = 2;
      chosen.push_back({96000, 256, key_wide});
      auto key_narrow = w;
      key_narrow[1] = 1;
      chosen.push_back({22050, 64, key_narrow});
      auto key_off = std::vector<long>(static_cast<size_t>(nsig_), 8);
      key_off[1] = 0;
      chosen.push_back({192000, 1024, key_off});
    }
    // The 30 random draws may repeat one another or a corner.
    for (int k = 0; k < 30; ++k) chosen.push_back(all[rng_.below(all.size())]);
  }
  for (auto& c : chosen) {
    trim_log();
    grid_combo(c.sr, c.vs, c.chans);
  }
  obj_.reset();
}

// A class that lets the host alias each output to its input must give the
// same output as with separate buffers.
void Validator::inplace() {
  if (!allowed("inplace") || !create("inplace", "inplace")) return;
  std::unique_ptr<Object> twin;
  // An object whose z_misc carries Z_NO_INPLACE gets no twin, and the phase ends.
  if (!(reinterpret_cast<t_pxobject*>(obj_->rec())->z_misc & Z_NO_INPLACE))
    twin = Object::create(cls_ + " inplace");
  if (!twin) {
    obj_.reset();
    return;
  }
  note("twin with in-place buffers");
  twin->set_inplace(true);
  dsp(48000, 64, default_chans());
  // Both are started at the same rate, vector size and channel counts, so the copied inputs line
  // up channel for channel.
  twin->dsp_start(48000, 64, default_chans());
  Sig kinds[] = {Sig::noise, Sig::square, Sig::dc, Sig::silence};
  for (int k = 0; k < 64 && !tainted_; ++k) {
    // Halfway through, both objects get the same random value for each attribute bounded on both
    // sides, so their outputs stay comparable.
    if (k == 32)
      for (auto& a : cls_ptr_->attrs) {
        if (!a->use_min || !a->use_max || !allowed("attr:" + std::string(a->name->s_name))) continue;
        std::vector<t_atom> v{flt(a->min + rng_.unit() * (a->max - a->min))};
        set(*a, v, "inplace");
        twin->set(a->name->s_name, v);
      }
    // The signal kind changes every 8 vectors: noise, square, DC, silence, then again from noise
    // at vector 32.
    Sig sig = kinds[(k / 8) % 4];
    for (int i = 0; i < nsig_; ++i) {
      fill(sig, i, 64);
      // The first object's inputs are filled, then copied channel by channel into the twin, so
      // both read identical samples.
      for (long c = 0; c < obj_->in_chans(i); ++c)
        std::copy(obj_->in(i, static_cast<int>(c)), obj_->in(i, static_cast<int>(c)) + 64, twin->in(i, static_cast<int>(c)));
    }
    note(std::string("run 64 ") + sig_name(sig) + " on both");
    step("inplace: " + trail_.back());
    obj_->run(64);
    twin->run(64);
    ++rep_.vectors;
    t_ += 64.0 / sr_;
    for (int o = 0; o < nsigout_ && !tainted_; ++o)
      for (long c = 0; c < obj_->out_chans(o) && !tainted_; ++c) {
        const double* a = obj_->out(o, static_cast<int>(c));
        const double* b = twin->out(o, static_cast<int>(c));
        for (long i = 0; i < 64; ++i)
          if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) {
            find("inplace", "outlet " + std::to_string(o) + " channel " + std::to_string(c) + " sample " + std::to_string(i) +
                                ": " + num_text(a[i]) + " with separate buffers, " + num_text(b[i]) + " in place",
                 "in-place output differs");
            break;
          }
      }
  }
  twin.reset();
  obj_.reset();
}

}  // namespace tavik::validate
