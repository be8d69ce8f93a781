// The long check of the power function on lanes: each form this processor
// runs against std::pow, bit for bit, over many more pairs than the tests
// take (10^8 each by default), on a few threads.
//
//     pow_long_check [PAIRS] [THREADS]
//
// Prints each form's count of pairs and of differences, the first few
// differing pairs, and exits 1 on any difference.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "dynamics/blocks/pow_lanes.h"

namespace {

// Apart from the seeds the tests and the check at load draw.
constexpr std::uint64_t kSeed = 0x6c6f6e67636865;
constexpr std::size_t kPiece = 4096;

std::size_t differences_in(pow_form form, std::uint64_t first, std::uint64_t last, std::mutex& print) {
  std::vector<double> x(kPiece), y(kPiece), r(kPiece);
  std::size_t differences = 0;
  for (std::uint64_t at = first; at < last; at += kPiece) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, last - at));
    pow_check_pairs(kSeed, at, x.data(), y.data(), n);
    // In calls of 1 to 17 pairs, so that every way a call can end runs too.
    for (std::size_t i = 0, len = 1; i < n; i += len, len = len % 17 + 1)
      pow_batch_as(form, &x[i], &y[i], &r[i], std::min(len, n - i));
    for (std::size_t i = 0; i < n; ++i) {
      const double want = std::pow(x[i], y[i]);
      if (std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(r[i])) continue;
      if (++differences <= 3) {
        const std::lock_guard<std::mutex> hold(print);
        std::printf("  pow(%a, %a) = %a, the lanes gave %a\n", x[i], y[i], want, r[i]);
      }
    }
  }
  return differences;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t pairs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 3;
  if (pairs == 0 || threads == 0) {
    std::fprintf(stderr, "usage: pow_long_check [PAIRS] [THREADS], both above 0\n");
    return 2;
  }
  bool all_same = true;
  for (const auto& [lanes, name] : {std::pair{pow_form::four, "four lanes"}, std::pair{pow_form::eight, "eight lanes"}}) {
    const pow_form form = lanes;  // for the threads to capture
    if (!pow_form_runs(form)) {
      std::printf("pow lanes, %s: not on this processor\n", name);
      continue;
    }
    std::atomic<std::size_t> differences{0};
    std::mutex print;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        differences += differences_in(form, pairs * t / threads, pairs * (t + 1) / threads, print);
      });
    for (auto& th : pool) th.join();
    std::printf("pow lanes, %s: %llu pairs, %zu differing from std::pow\n", name,
                static_cast<unsigned long long>(pairs), differences.load());
    all_same = all_same && differences == 0;
  }
  return all_same ? 0 : 1;
}
