// tavik-validate: the validator outside the test binary, for the manual soak.
//   tavik-validate [--long] [--known] [--seed N] [class ...]
// With no class it runs every module of the build. One line per class, then
// every finding; the exit status is 1 when a finding is not a known fault.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/harness.h"
#include "host/validator/validator.h"

int main(int argc, char** argv) {
  tavik::validate::Options opt;
  std::vector<std::string> classes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--long") opt.full = true, opt.hang_seconds = 300;
    else if (a == "--known") opt.run_known = true;
    else if (a == "--seed" && i + 1 < argc) opt.seed = std::strtoull(argv[++i], nullptr, 0);
    else if (a == "--help" || a == "-h" || a.rfind("--", 0) == 0) {
      std::fprintf(a == "--help" || a == "-h" ? stdout : stderr,
                   "usage: tavik-validate [--long] [--known] [--seed N] [class ...]\n"
                   "  --long   the full grid and long random sequences (the soak)\n"
                   "  --known  also run the checks of faults already reported\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else classes.push_back(a);
  }
  if (classes.empty()) classes = tavik::Host::get().available();
  int failed = 0;
  for (auto& c : classes) {
    tavik::Host::get().clear_log();
    auto r = tavik::validate::validate_class(c, opt, tavik::validate::known_issues());
    std::printf("%s\n%s", r.line().c_str(), r.details().c_str());
    std::fflush(stdout);
    failed += !r.findings.empty();
  }
  return failed ? 1 : 0;
}
