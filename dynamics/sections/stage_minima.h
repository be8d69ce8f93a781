// The two-sample floor under a stage's attack and release times, which every
// section that owns the times keeps the same way.
#pragma once

#include "dynamics/blocks/law_math.h"
#include "dynamics/blocks/handover.h"

// At rate sr: each minimum is 2000/sr ms, and each time is raised to it.
inline void raise_to_minima(double sr, relaxed<double>& attack_min, relaxed<double>& attack,
                            relaxed<double>& release_min, relaxed<double>& release) {
  attack_min = 2000.0 / sr;
  attack = law_at_least(attack, attack_min);
  release_min = 2000.0 / sr;
  release = law_at_least(release, release_min);
}
