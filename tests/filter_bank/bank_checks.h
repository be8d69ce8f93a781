// What the filter bank tests share: objects from box text, atoms, the
// console, the record's arrays as sections and records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_bank/bfilter_object.h"
#include "host/harness.h"

namespace bank {

inline std::unique_ptr<tavik::Object> make(const std::string& box) {
  std::string err;
  auto obj = tavik::Object::create(box, &err);
  EXPECT_TRUE(obj) << err;
  tavik::Host::get().pump();
  return obj;
}

inline bfilter_object* rec(const tavik::Object& o) { return o.as<bfilter_object>(); }

inline t_atom fl(double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return a;
}
inline t_atom lg(long v) {
  t_atom a;
  atom_setlong(&a, v);
  return a;
}

inline std::vector<biquad_coeffs> sections(const tavik::Object& o) {
  const bfilter_object* x = rec(o);
  const auto* c = reinterpret_cast<const biquad_coeffs*>(x->FilterCoeff);
  return {c, c + x->filters};
}
inline const biquad_params& param(const tavik::Object& o, long i) {
  return reinterpret_cast<const biquad_params*>(rec(o)->FilterParam)[i];
}

// One channel's memory, as far as the bank's N sections use it.
inline std::vector<double> memory(const tavik::Object& o, long chan) {
  const bfilter_object* x = rec(o);
  const double* m = x->FilterHist + chan * kBankMemoryStride;
  return {m, m + cascade_memory_size(x->filters)};
}

// The sets the message side has posted so far, and whether the newest one
// still waits for the perform.
inline unsigned long posts(const tavik::Object& o) { return mailbox_posts(rec(o)->post); }
inline bool waiting(const tavik::Object& o) { return mailbox_held_stamp(rec(o)->post) != posts(o); }

// The console lines the object posted since the log was last cleared.
inline std::vector<std::string> said(const tavik::Object& o) {
  std::vector<std::string> t;
  for (const auto& l : o.console()) t.push_back(l.text);
  return t;
}

inline std::string last_dump(const tavik::Object& o) {
  const auto m = o.messages();
  return m.empty() ? std::string() : m.back().text();
}

inline void expect_same(const biquad_coeffs& a, const biquad_coeffs& b) {
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.b1, b.b1);
  EXPECT_EQ(a.b2, b.b2);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
}

inline biquad_coeffs designed(double sr, std::int16_t type, double freq, double q, double gain) {
  biquad_coeffs c{};
  BiqQ(sr, &c, type, freq, q, gain);
  return c;
}

}  // namespace bank
