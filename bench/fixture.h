// Times one object's perform routine through the stand-in, vector by vector,
// as the host's audio thread calls it. One item is one sample of one channel,
// so ns per sample per channel = 1e9 / items_per_second.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/harness.h"

namespace tavik::bench {

// signal(inlet, channel, frame) -> sample
using Signal = std::function<double(int, int, size_t)>;

class PerformFixture {
 public:
  // Builds the object from box text, sends the messages, starts DSP with the
  // given channels per inlet and precomputes `seconds` of input, which the
  // timed loop plays round and round.
  bool setup(benchmark::State& state, const std::string& box, const std::vector<std::string>& messages,
             double sr, long vs, const std::vector<long>& chans, const Signal& signal, double seconds = 1.0) {
    std::string err;
    obj_ = tavik::Object::create(box, &err);
    if (!obj_) {
      state.SkipWithError(err.c_str());
      return false;
    }
    tavik::Host::get().pump();
    for (auto& m : messages) obj_->send(m);
    obj_->dsp_start(sr, vs, chans);
    vs_ = vs;
    size_t frames = static_cast<size_t>(seconds * sr) / static_cast<size_t>(vs) * static_cast<size_t>(vs);
    frames_ = frames ? frames : static_cast<size_t>(vs);
    // run_from hands the perform routine every inlet's channels, the
    // unconnected ones too (a key inlet left silent): each needs its buffer.
    // in_chans is 0 past the last inlet.
    for (int inlet = 0; inlet < kMaxInlets; ++inlet)
      for (long c = 0; c < obj_->in_chans(inlet); ++c) {
        std::vector<double> data(frames_);
        bool connected = inlet < static_cast<int>(chans.size()) && chans[inlet] > 0;
        for (size_t i = 0; i < frames_; ++i) data[i] = connected ? signal(inlet, static_cast<int>(c), i) : 0.0;
        data_.push_back(std::move(data));
      }
    ptrs_.resize(data_.size());
    out_chans_ = obj_->out_chans(0);
    return true;
  }

  void run(benchmark::State& state) {
    size_t pos = 0;
    for (auto _ : state) {
      for (size_t k = 0; k < data_.size(); ++k) ptrs_[k] = data_[k].data() + pos;
      obj_->run_from(ptrs_.data(), vs_);
      pos += static_cast<size_t>(vs_);
      if (pos >= frames_) pos = 0;
    }
    state.SetItemsProcessed(state.iterations() * vs_ * out_chans_);
  }

  tavik::Object& object() { return *obj_; }

 private:
  static constexpr int kMaxInlets = 16;
  std::unique_ptr<tavik::Object> obj_;
  std::vector<std::vector<double>> data_;
  std::vector<double*> ptrs_;
  size_t frames_ = 0;
  long vs_ = 64;
  long out_chans_ = 1;
};

// A signal that keeps a compressor working: a noisy tone with a slow swell
// between about -30 and 0 dBFS, different per channel.
inline double busy_signal(int, int chan, size_t i) {
  const double pi = 3.14159265358979323846;
  double t = static_cast<double>(i) / 48000.0;
  double swell = 0.03 + 0.97 * (0.5 + 0.5 * std::sin(2 * pi * 1.3 * t));
  uint32_t h = static_cast<uint32_t>(i * 2654435761u + static_cast<uint32_t>(chan) * 40503u);
  double noise = (static_cast<double>(h >> 8) / 8388608.0 - 1.0) * 0.2;
  return swell * (0.8 * std::sin(2 * pi * (220.0 + 30.0 * chan) * t) + noise);
}

// One class on busy signal, 48 kHz, vector 64, with state.range(0) channels
// on its signal inlet: a class benchmark in one line,
//   BENCHMARK_CAPTURE(perform_bench, name, "box text")->Name("...")->Arg(8);
inline void perform_bench(benchmark::State& state, const char* box) {
  PerformFixture f;
  if (!f.setup(state, box, {}, 48000.0, 64, {state.range(0)}, busy_signal)) return;
  f.run(state);
}

}  // namespace tavik::bench
