// Which form of the power function runs: picked once as the module loads.
#include "dynamics/blocks/pow_lanes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#if defined(__x86_64__)
// The lanes, built for AVX2+FMA and for AVX-512 in files of their own.
void pow_four(const double* x, const double* y, double* r, std::size_t n);
void pow_eight(const double* x, const double* y, double* r, std::size_t n);
#endif

namespace {

void pow_scalar(const double* x, const double* y, double* r, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) r[i] = std::pow(x[i], y[i]);
}

using pow_fn = void (*)(const double*, const double*, double*, std::size_t);

pow_fn pow_fn_of(pow_form form) {
  if (!pow_form_runs(form)) return pow_scalar;
#if defined(__x86_64__)
  if (form == pow_form::four) return pow_four;
  if (form == pow_form::eight) return pow_eight;
#endif
  return pow_scalar;
}

}  // namespace

bool pow_form_runs(pow_form form) {
#if defined(__x86_64__)
  switch (form) {
    case pow_form::scalar: return true;
    case pow_form::four: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case pow_form::eight:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f");
  }
#endif
  return form == pow_form::scalar;
}

void pow_batch_as(pow_form form, const double* x, const double* y, double* r, std::size_t n) {
  pow_fn_of(form)(x, y, r, n);
}

bool pow_platform_known() {
#if defined(__x86_64__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  // Built against a glibc that has it; the one loaded must have it too.
  unsigned major = 0, minor = 0;
  return std::sscanf(gnu_get_libc_version(), "%u.%u", &major, &minor) == 2 &&
         (major > 2 || (major == 2 && minor >= 28));
#else
  return false;
#endif
}

pow_form pow_form_pick(const char* setting, lane_build widest, bool platform_known, bool (*agrees)(pow_form),
                       bool (*eight_pays)()) {
  if (setting != nullptr && *setting != '\0') {
    if (std::strcmp(setting, "scalar") == 0) return pow_form::scalar;
    std::fprintf(stderr, "TAVIK_POW=%s is not scalar: the power function takes its lanes where they hold\n", setting);
  }
  if (!platform_known) return pow_form::scalar;
  pow_form form = pow_form::scalar;
  if (widest >= lane_build::avx512 && pow_form_runs(pow_form::eight) && eight_pays()) form = pow_form::eight;
  else if (widest >= lane_build::avx2 && pow_form_runs(pow_form::four)) form = pow_form::four;
  if (form == pow_form::scalar || !agrees(form)) return pow_form::scalar;
  return form;
}

namespace {

// The check at load: pairs of every kind pow_check_pairs draws, as many as
// take well under a millisecond.
constexpr std::uint64_t kLoadCheckSeed = 0x706f776c616e6573;
constexpr std::size_t kLoadCheckPairs = 4096;

bool agrees_at_load(pow_form form) { return pow_differences(form, kLoadCheckSeed, 0, kLoadCheckPairs) == 0; }

// AMD's family 19h (Zen 4) runs each 512-bit operation as two 256-bit
// halves: there the eight lanes cost about a fifth more per pair than the
// four (measured); everywhere else the eight cost less. A timing at load
// picked either way with the machine's load, so the rule is the processor's.
bool eight_pays_on_this_processor() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__builtin_cpu_is("amd") || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return true;
  const unsigned base = (eax >> 8) & 0xf, family = base == 0xf ? base + ((eax >> 20) & 0xff) : base;
  return family != 0x19;
#else
  return true;
#endif
}

pow_form pow_form_at_load() {
  return pow_form_pick(std::getenv("TAVIK_POW"), lanes_widest, pow_platform_known(), agrees_at_load,
                       eight_pays_on_this_processor);
}

// Scalar until the pick below is made as the module loads, so that a call
// from an initialiser that runs before it still gives std::pow's bits; never
// written after. (The lane build it reads is defined ahead in lanes.h, so it
// is set first.)
constinit pow_form picked_form = pow_form::scalar;
constinit pow_fn picked_fn = pow_scalar;
[[maybe_unused]] const bool picked_at_load = [] {
  picked_form = pow_form_at_load();
  picked_fn = pow_fn_of(picked_form);
  return true;
}();

}  // namespace

pow_form pow_form_in_use() { return picked_form; }

void pow_batch(const double* x, const double* y, double* r, std::size_t n) { picked_fn(x, y, r, n); }
