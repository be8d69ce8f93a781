#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik {

// A musical test signal for runs without an input file: plucked chords and a
// drum pattern, two loud bars then a quiet one, slightly different per
// channel. Generated block by block, so its length costs no memory.
class TestSignal {
 public:
  TestSignal(int chans, double sr) : chans_(chans), sr_(sr) {}
  // The next frames, interleaved: out.size() / chans frames.
  void fill(std::span<double> out);

 private:
  int chans_;
  double sr_;
  size_t pos_ = 0;
  uint32_t noise_ = 22222;
};

}  // namespace tavik
