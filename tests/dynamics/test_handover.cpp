// The hand-over between the message side and the perform, one step at a
// time on one thread: what the perform gets while a change or a hold is
// under way, and what it gets after.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dynamics/handover.h"

namespace {

struct pair_of_fields {
  double a, b;
};

TEST(Handover, ThePerformKeepsItsCopyWhileAChangeIsUnderWay) {
  change_count c{};
  relaxed<double> a = 1.0, b = 2.0;
  pair_of_fields last{};
  auto read = [&] { return pair_of_fields{a, b}; };

  settle_now(last, read);
  EXPECT_EQ(read_settled(c, last, read).a, 1.0);
  {
    change_scope outer(c);
    a = 10.0;
    {
      change_scope inner(c);  // a law calling another law: still one change
      b = 20.0;
    }
    const pair_of_fields mid = read_settled(c, last, read);
    EXPECT_EQ(mid.a, 1.0);
    EXPECT_EQ(mid.b, 2.0);
  }
  const pair_of_fields after = read_settled(c, last, read);
  EXPECT_EQ(after.a, 10.0);
  EXPECT_EQ(after.b, 20.0);
  EXPECT_EQ(c.depth, 0u);
  EXPECT_EQ(c.n % 2, 0u);
}

TEST(Handover, ACopyThatAChangeOvertookIsNotKept) {
  change_count c{};
  relaxed<double> a = 1.0, b = 2.0;
  pair_of_fields last{1.0, 2.0};
  // The change starts and ends while the perform reads: its reading of a
  // predates the change and b follows it, a pair that never existed.
  auto torn = [&] {
    const double ra = a;
    {
      change_scope s(c);
      a = 5.0;
      b = 6.0;
    }
    return pair_of_fields{ra, b};
  };
  const pair_of_fields got = read_settled(c, last, torn);
  EXPECT_EQ(got.a, 1.0);
  EXPECT_EQ(got.b, 2.0);
}

TEST(Handover, TheGuardIsOneHolderAtATime) {
  handover h{};
  {
    handover_scope message_side(h);
    handover_try perform(h);
    EXPECT_FALSE(perform);  // the perform falls back for this vector
  }
  {
    handover_try perform(h);
    EXPECT_TRUE(perform);
    handover_try second(h);
    EXPECT_FALSE(second);
  }
  handover_try again(h);
  EXPECT_TRUE(again);
}

// Two threads: the message side rewrites a pair that must stay equal, the
// reader must never see them differ, through either tool.
TEST(Handover, TwoThreadsNeverSeeHalfAChange) {
  constexpr int kChanges = 20000;
  change_count c{};
  relaxed<double> a = 0.0, b = 0.0;
  handover h{};
  double ga = 0.0, gb = 0.0;  // behind the guard only
  std::atomic<bool> done{false};
  long torn = 0;
  std::atomic<long> reads{0};

  std::thread reader([&] {
    pair_of_fields last{0.0, 0.0};
    while (!done.load()) {
      const pair_of_fields p = read_settled(c, last, [&] { return pair_of_fields{a, b}; });
      torn += p.a != p.b;
      handover_try g(h);
      if (g) torn += ga != gb;
      ++reads;
    }
  });
  // Until both sides have done plenty: the reader may start late.
  for (int k = 1; k <= kChanges || reads.load() < kChanges; ++k) {
    {
      change_scope s(c);
      a = k;
      b = k;
    }
    handover_scope g(h);
    ga = k;
    gb = k;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
