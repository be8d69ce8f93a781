// Channels side by side in the lanes of a vector value.
//
// The per-channel steps of the dynamics chains are written once for one
// channel (double) and for channels side by side: two (f64x2, one SSE2 or NEON
// register) or four (f64x4, one AVX register, only inside code built for
// AVX2 or AVX-512). Each lane goes through the same IEEE operations in the same order as
// a single channel, so the lanes give the bits of single steps, with a
// fraction of the instructions and of the divisions, which bound the channel
// loops.
//
// The steps are always inlined: a 4-lane step must become part of the AVX2
// or AVX-512 function that uses it, never a function of its own built without AVX. So
// the warning that such a function would pass f64x4 differently from AVX code
// does not apply. It is raised where a chain is instantiated, in each
// includer, so it is off from here on, for this one type of warning.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#pragma GCC diagnostic ignored "-Wpsabi"
#define TAVIK_STEP [[gnu::always_inline]] inline
#define TAVIK_LAMBDA_STEP __attribute__((always_inline))
using f64x2 = double __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));

// Lanes in a value of type V.
template <class V>
inline constexpr int lanes_of = sizeof(V) / sizeof(double);

template <class V>
TAVIK_STEP V splat(double x) {
  if constexpr (lanes_of<V> == 1) {
    return x;
  } else {
    V v{};
    for (int k = 0; k < lanes_of<V>; ++k) v[k] = x;
    return v;
  }
}

TAVIK_STEP double magnitude(double x) { return std::fabs(x); }
TAVIK_STEP f64x2 magnitude(f64x2 x) {
  using bits = int64_t __attribute__((vector_size(16)));
  return reinterpret_cast<f64x2>(reinterpret_cast<bits>(x) & INT64_MAX);  // as fabs does: the sign bit cleared
}
TAVIK_STEP f64x4 magnitude(f64x4 x) {
  using bits = int64_t __attribute__((vector_size(32)));
  return reinterpret_cast<f64x4>(reinterpret_cast<bits>(x) & INT64_MAX);
}

// Whether any lane of a comparison's result is true.
template <class M>
TAVIK_STEP bool any_lane(M mask) {
  if constexpr (sizeof(M) == 32) {
    // Four lanes: the two halves or-ed into two.
    return any_lane(__builtin_shufflevector(mask, mask, 0, 1) | __builtin_shufflevector(mask, mask, 2, 3));
  } else {
#if defined(__x86_64__)
    // One sign-bit gather instead of a lane-by-lane walk.
    return __builtin_ia32_movmskpd(reinterpret_cast<f64x2>(mask)) != 0;
#else
    return (mask[0] | mask[1]) != 0;
#endif
  }
}

// The largest of a level and the lanes of envelopes, as `if (v[k] > l) l =
// v[k]` over every lane in turn picks it: a lane replaces only what it is
// above, so one that is not a number never does. The levels are never −0,
// so the order in which the lanes meet gives the same bits.
template <class V>
TAVIK_STEP V lanes_above(V acc, V v) {
  return v > acc ? v : acc;
}
TAVIK_STEP double lanes_largest(double acc) { return acc; }
TAVIK_STEP double lanes_largest(f64x2 acc) { return acc[1] > acc[0] ? acc[1] : acc[0]; }
TAVIK_STEP double lanes_largest(f64x4 acc) {
  return lanes_largest(lanes_above(__builtin_shufflevector(acc, acc, 0, 1), __builtin_shufflevector(acc, acc, 2, 3)));
}

// Lane k of v; a double is a value of one lane (one channel of a one-pass loop).
template <class V>
TAVIK_STEP double lane_at(V v, int k) {
  if constexpr (lanes_of<V> == 1) return v;
  else return v[k];
}

// Lane k of channel pointers p[] at sample i, as a value of V.
template <class V>
TAVIK_STEP V gather(const double* const* p, long i) {
  if constexpr (lanes_of<V> == 1) {
    return p[0][i];
  } else {
    V v{};
    for (int k = 0; k < lanes_of<V>; ++k) v[k] = p[k][i];
    return v;
  }
}

// Lane k of a per-channel state array a[] at channel ch[k], as a value of V.
template <class V>
TAVIK_STEP V gather_state(const double* a, const long* ch) {
  if constexpr (lanes_of<V> == 1) {
    return a[ch[0]];
  } else {
    V v{};
    for (int k = 0; k < lanes_of<V>; ++k) v[k] = a[ch[k]];
    return v;
  }
}

// Lane k of v back into a[ch[k]]. Lanes that repeat a channel write the same
// value; the first lane's store is the last.
template <class V>
TAVIK_STEP void scatter_state(double* a, const long* ch, V v) {
  if constexpr (lanes_of<V> == 1) {
    a[ch[0]] = v;
  } else {
    for (int k = lanes_of<V> - 1; k >= 0; --k) a[ch[k]] = v[k];
  }
}

// Channels go side by side in groups of up to this many lanes, whose states
// stay in registers while their divisions run side by side.
inline constexpr long kGroupLanes = 8;

// The channels of a group as P values of W lanes. Lanes beyond the last
// channel repeat it bit for bit, so its state and its output are written more
// than once with the same value.
template <int W, int P>
struct lane_map {
  long ch[W * P];
};

// Calls f.template group<U, P>(lane_map<lanes_of<U>, P>) for channels
// `first` to `count` in groups of kGroupLanes, in P values of U = V; the last
// group has as many values as its channels need. One or two channels take a
// pair of lanes in either build: a wider value would only repeat them. With
// MaxChannels 2 (a chain of one signal channel) only the pair is built.
template <class V, long MaxChannels = kGroupLanes, class F>
TAVIK_STEP void in_groups(long count, F& f, long first = 0) {
  constexpr int W = lanes_of<V>;
  static_assert(kGroupLanes == 8 && (W == 2 || W == 4), "in_groups dispatches up to eight lanes");
  for (long c = first; c < count; c += kGroupLanes) {
    const long k = std::min(count - c, kGroupLanes);
    auto group = [&]<class U, int P>() TAVIK_LAMBDA_STEP {
      lane_map<lanes_of<U>, P> lanes;
      for (int j = 0; j < lanes_of<U> * P; ++j) lanes.ch[j] = c + std::min<long>(j, k - 1);
      f.template group<U, P>(lanes);
    };
    if (MaxChannels <= 2 || k <= 2) {
      group.template operator()<f64x2, 1>();
      continue;
    }
    if constexpr (MaxChannels > 2) {
      switch ((k + W - 1) / W) {
        case 1: if constexpr (W == 4) group.template operator()<V, 1>(); break;
        case 2: group.template operator()<V, 2>(); break;
        case 3: if constexpr (W == 2) group.template operator()<V, 3>(); break;
        default: if constexpr (W == 2) group.template operator()<V, 4>(); break;
      }
    }
  }
}

// As in_groups, but in the four-lane builds sixteen channels at a time while
// more than a group is left: for a pass that waits on its chains through a
// division, four of them side by side fill what two leave idle (the
// detector's pass of a sixteen-channel compressor: about 13 % of the
// class's time). The chain engine's channel loops keep groups of eight:
// with the gain path and the safety stage's states, sixteen cost more than
// they gain. Lanes past the last channel repeat it; up to a group left over
// goes as in_groups takes it.
inline constexpr long kWideLanes = 2 * kGroupLanes;

template <class V, long MaxChannels = kGroupLanes, class F>
TAVIK_STEP void in_wide_groups(long count, F& f) {
  long c = 0;
  if constexpr (lanes_of<V> == 4 && MaxChannels > 2)
    for (; count - c > kGroupLanes; c += kWideLanes) {
      lane_map<4, kWideLanes / 4> lanes;
      for (int j = 0; j < kWideLanes; ++j) lanes.ch[j] = c + std::min<long>(j, count - c - 1);
      f.template group<V, kWideLanes / 4>(lanes);
    }
  in_groups<V, MaxChannels>(count, f, c);
}

// Code over lanes built three times: for every x86-64 (2 lanes), for AVX2 (4
// lanes) and for AVX-512 (the same 4 lanes), picked once per call.
// Body::template run<V>(args...) is the code; the builds give the same bits,
// since every lane goes through the same operations in the same order and no
// fused multiply-add is used (contraction is off throughout). The AVX-512
// build keeps four lanes, as divisions of eight lanes take as long per lane
// and longer per chain, and gains the sixteen more registers, which keep a
// group's states out of memory: a build of its own only for code whose
// states do not fit sixteen (Registers true), as it costs a third copy of the
// code. Wide false: the code never fills more than a pair, so the 2-lane
// build serves alone.
template <class Body, class... A>
void lanes_2(A... a) {
  Body::template run<f64x2>(a...);
}
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
template <class Body, class... A>
[[gnu::target("avx2")]] void lanes_4(A... a) {
  Body::template run<f64x4>(a...);
}
template <class Body, class... A>
[[gnu::target("avx2,avx512f,avx512vl")]] void lanes_4_evex(A... a) {
  Body::template run<f64x4>(a...);
}
#endif

// Whether the four-lane builds exist beside the two-lane one.
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
inline constexpr bool lanes_wide = true;
#else
inline constexpr bool lanes_wide = false;
#endif

// The builds, narrowest first.
enum class lane_build { plain, avx2, avx512 };

// Whether this processor runs a build, and this build of the package has it.
inline bool lanes_can_run(lane_build build) {
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
  switch (build) {
    case lane_build::plain: return true;
    case lane_build::avx2: return __builtin_cpu_supports("avx2");
    case lane_build::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
#endif
  return build == lane_build::plain;
}

// The build a setting of TAVIK_LANES names: two, avx2 or avx512.
inline std::optional<lane_build> lane_build_named(const char* setting) {
  for (const auto& [name, build] : {std::pair{"two", lane_build::plain}, std::pair{"avx2", lane_build::avx2},
                                    std::pair{"avx512", lane_build::avx512}})
    if (std::strcmp(setting, name) == 0) return build;
  return std::nullopt;
}

// TAVIK_LANES holds the pick at the build it names or below, so that the
// tests run every build on a processor that has them all. Unset or empty, it
// holds nothing; a name it does not know holds nothing either and is said on
// stderr, once by each module as it loads.
inline lane_build lanes_widest_at_load() {
  const char* setting = std::getenv("TAVIK_LANES");
  if (setting == nullptr || *setting == '\0') return lane_build::avx512;
  if (const auto build = lane_build_named(setting)) return *build;
  std::fprintf(stderr, "TAVIK_LANES=%s is none of two, avx2, avx512: the widest build is taken\n", setting);
  return lane_build::avx512;
}

// The widest build a call may take, set as the module loads, never on the
// audio thread; the tests of code built into them lower it to run each
// build. It never raises the pick above what the processor runs.
inline lane_build lanes_widest = lanes_widest_at_load();

template <class Body, bool Wide, bool Registers = false, class... A>
void lanes_run(A... a) {
#if defined(__x86_64__) && !defined(TAVIK_PLAIN_CHAIN)
  if constexpr (Wide) {
    if constexpr (Registers)
      if (lanes_widest >= lane_build::avx512 && lanes_can_run(lane_build::avx512)) return lanes_4_evex<Body>(a...);
    if (lanes_widest >= lane_build::avx2 && lanes_can_run(lane_build::avx2)) return lanes_4<Body>(a...);
  }
#endif
  lanes_2<Body>(a...);
}
