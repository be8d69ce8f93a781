// mcs.ky.ecomp~: the multichannel expander-compressor. An expander with hold,
// floor and its own dry/wet, then a compressor that follows the expander's
// output, on every channel of one multichannel inlet; each stage has one
// detector for all channels, a bypass and a colour meter.
#include "expander_compressors/ecomp_family.h"

namespace {

struct mcs_ecomp_values : dyn_values {
  static constexpr const char* class_name = "mcs.ky.ecomp~";
  static constexpr const char* banner = "mcs.ky.ecomp~ -> V1.6.1 2022";
  static constexpr assist_texts texts = {
      .inlet = {"(multi-channel signal) input", nullptr},
      .outlet = {"(multi-channel signal) output", "dump Result"},
  };
  static constexpr bool key_inlet = false;
  static inline t_class* cls = nullptr;
  // There is no order "-16".
  static constexpr dyn_attr attrs[] = {
      ecomp_rows::ethresh.at("0", 0),     ecomp_rows::eratio.at("-1", 1),     ecomp_rows::eatt.at("-2", 2),
      ecomp_rows::ehold.at("-3", 3),      ecomp_rows::eattack.at("-4", 4),    ecomp_rows::erelease.at("-5", 5),
      ecomp_rows::emode.at("-6", 6),      ecomp_rows::emix.at("-7", 7),       ecomp_rows::ebypass.at("-8", 8),
      ecomp_rows::cthresh.at("-9", 9),    ecomp_rows::cratio.at("-10", 10),   ecomp_rows::cattack.at("-11", 11),
      ecomp_rows::crelease.at("-12", 12), ecomp_rows::cmode.at("-13", 13),    ecomp_rows::cauto.at("-14", 14),
      ecomp_rows::cbypass.at("-15", 15),  ecomp_rows::postgain.at("-17", 16), ecomp_rows::mix.at("-18", 17),
      ecomp_rows::hoa.at("-19", 18),      ecomp_rows::bypass.at("-20", 19),   ecomp_rows::lookahead.at("-21", 20),
      ecomp_rows::meter.at("-22", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<ecomp_family, mcs_ecomp_values>(); }
