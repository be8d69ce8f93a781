// mcs.ky.leveler~: evens out the level of a multichannel signal. A low stage
// lifts the quiet passages (an expander above ratio 1, up to +49 dB), a high
// stage holds the loud ones (a limiter on the low stage's output), and the
// result is mixed half and half with the raw input.
#include "expander_compressors/leveler_family.h"

namespace {

struct leveler_values : dyn_values {
  static constexpr const char* class_name = "mcs.ky.leveler~";
  static constexpr const char* banner = "mcs.ky.leveler~ -> V1.3.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", nullptr},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
  static constexpr bool key_inlet = false;
  static constexpr notify_form notify = notify_form::none;  // no view
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      leveler_rows::lothresh.at("0", 0),    leveler_rows::loattack.at("-4", 1),   leveler_rows::lorelease.at("-5", 2),
      leveler_rows::lomode.at("-6", 3),     leveler_rows::hithresh.at("-9", 4),   leveler_rows::hiattack.at("-11", 5),
      leveler_rows::hirelease.at("-12", 6), leveler_rows::himode.at("-13", 7),    leveler_rows::postgain.at("-17", 8),
      leveler_rows::hoa.at("-19", 9),       leveler_rows::bypass.at("-20", 10),   leveler_rows::lookahead.at("-21", 11),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<leveler_family, leveler_values>(); }
