// ky.drive~: the drive on one signal. Its section memory lives from creation
// on and carries over every DSP start.
#include "drive/drive_class.h"

namespace {

struct ky_drive_values {
  static constexpr const char* class_name = "ky.drive~";
  static constexpr const char* banner = "ky.drive~ -> V1.3.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(signal) input", nullptr},
      .outlet = {"(signal) output", "dump out"},
  };
  static constexpr bool one_signal = true;
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { drive_setup<ky_drive_values>(); }
