#pragma once
#include <vector>

namespace tavik {

// A musical test signal for runs without an input file: plucked chords and a
// drum pattern, loud and quiet passages in turn, slightly different per channel.
std::vector<std::vector<double>> test_signal(int chans, double sr, double seconds);

}  // namespace tavik
