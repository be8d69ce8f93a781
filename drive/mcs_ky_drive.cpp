// mcs.ky.drive~: the drive on a multichannel cord, every channel through its
// own section memory, which every DSP start clears.
#include "drive/drive_class.h"

namespace {

struct mcs_ky_drive_values {
  static constexpr const char* class_name = "mcs.ky.drive~";
  static constexpr const char* banner = "mcs.ky.drive~ -> V1.31 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", nullptr},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
  static constexpr bool one_signal = false;
  static inline t_class* cls = nullptr;
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { drive_setup<mcs_ky_drive_values>(); }
