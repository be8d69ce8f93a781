// ky.ecomp~: the one-signal expander-compressor. The expander with hold,
// floor and its own dry/wet, then the compressor on the expander's output;
// a key inlet that either stage can listen to ("ekey", "ckey").
#include "expander_compressors/ecomp_family.h"

namespace {

struct ky_ecomp_values : dyn_values {
  static constexpr const char* class_name = "ky.ecomp~";
  static constexpr const char* banner = "ky.ecomp~ -> V1.5.1 2022";
  static constexpr bool one_signal = true;
  static constexpr assist_texts texts = {
      .inlet = {"Signal input", "Key in"},
      .outlet = {"(signal) comp Result", "dump Result"},
  };
  static inline t_class* cls = nullptr;
  static constexpr dyn_attr attrs[] = {
      ecomp_rows::ethresh.at("0", 0),      ecomp_rows::eratio.at("-1", 1),     ecomp_rows::eatt.at("-2", 2),
      ecomp_rows::ehold.at("-3", 3),       ecomp_rows::eattack.at("-4", 4),    ecomp_rows::erelease.at("-5", 5),
      ecomp_rows::emode.at("-6", 6),       ecomp_rows::emix.at("-7", 7),       ecomp_rows::ebypass.at("-8", 8),
      ecomp_rows::ekey.at("-9", 9),        ecomp_rows::cthresh.at("-10", 10),  ecomp_rows::cratio.at("-11", 11),
      ecomp_rows::cattack.at("-12", 12),   ecomp_rows::crelease.at("-13", 13), ecomp_rows::cmode.at("-14", 14),
      ecomp_rows::cauto.at("-15", 15),     ecomp_rows::cbypass.at("-16", 16),  ecomp_rows::ckey.at("-17", 17),
      ecomp_rows::postgain.at("-18", 18),  ecomp_rows::mix.at("-19", 19),      ecomp_rows::bypass.at("-20", 20),
      ecomp_rows::lookahead.at("-21", 21), ecomp_rows::meter.at("-22", no_slot),
  };
};

}  // namespace

TAVIK_EXPORT void ext_main(void*) { dyn_setup<ecomp_family, ky_ecomp_values>(); }
