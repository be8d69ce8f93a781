// The hand-over between the message side and the perform, one step at a
// time on one thread: what the perform gets while a change or a hold is
// under way, and what it gets after.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dynamics/blocks/handover.h"
#include "threads/count_cap.h"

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

// Two threads: the message side rewrites a pair that must stay equal, the
// reader must never see them differ.
TEST(Handover, TwoThreadsNeverSeeHalfAChange) {
  constexpr int kChanges = 20000;
  change_count c{};
  relaxed<double> a = 0.0, b = 0.0;
  std::atomic<bool> done{false};
  long torn = 0;
  std::atomic<long> reads{0};

  std::thread reader([&] {
    pair_of_fields last{0.0, 0.0};
    while (!done.load()) {
      const pair_of_fields p = read_settled(c, last, [&] { return pair_of_fields{a, b}; });
      torn += p.a != p.b;
      ++reads;
    }
  });
  // Until both sides have done plenty: the reader may start late.
  const thread_tests::CountCap cap;
  for (int k = 1; (k <= kChanges || reads.load() < kChanges) && !cap.over(); ++k) {
    change_scope s(c);
    a = k;
    b = k;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GE(reads.load(), kChanges) << cap.took();
}

// Two senders on one record (the main thread and a setter that the meter's
// cord runs on the audio thread), each change nested as laws call laws. Their
// changes never interleave: the reader never sees a torn pair, and once both
// are done the count is even, so the perform takes copies again.
TEST(Handover, TwoSendersNeverLeaveAChangeUnderWay) {
  constexpr int kChanges = 20000;
  change_count c{};
  relaxed<double> a = 0.0, b = 0.0;
  std::atomic<bool> done{false};
  long torn = 0;
  // The senders start once the reader reads: on a loaded machine it might
  // otherwise begin only after they are done, and see nothing happen.
  std::atomic<int> ready{0};
  std::thread reader([&] {
    pair_of_fields last{0.0, 0.0};
    ++ready;
    while (!done.load()) {
      const pair_of_fields p = read_settled(c, last, [&] { return pair_of_fields{a, b}; });
      torn += p.a != p.b;
    }
  });
  auto sender = [&](double sign) {
    ++ready;
    while (ready.load() < 3) std::this_thread::yield();
    for (int k = 1; k <= kChanges; ++k) {
      change_scope outer(c);
      a = sign * k;
      change_scope inner(c);
      b = sign * k;
    }
  };
  std::thread other(sender, -1.0);
  sender(1.0);
  other.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(c.n % 2, 0u);
  EXPECT_EQ(c.n, 4u * kChanges);
  EXPECT_EQ(c.depth, 0u);
  EXPECT_EQ(c.owner, 0u);
  pair_of_fields last{};
  EXPECT_EQ(read_settled(c, last, [&] { return pair_of_fields{a, b}; }).a, static_cast<double>(a));
}

// A record of the kind the mailbox carries: a set that must stay whole, and
// requests that pile up until the perform takes them.
struct set_and_requests {
  double v[8];
  long requests;
};

void write_set(mailbox<set_and_requests>& m, double value) {
  bool unread = false;
  set_and_requests& s = mailbox_open(m, &unread);
  for (double& x : s.v) x = value;
  s.requests = unread ? s.requests + 1 : 1;
  mailbox_post(m);
}

TEST(Mailbox, ThePerformTakesEachPostOnceAndKeepsIt) {
  mailbox<set_and_requests> m{};
  mailbox_init(m);
  EXPECT_EQ(mailbox_take(m), nullptr);
  EXPECT_EQ(mailbox_held_stamp(m), 0u);

  write_set(m, 1.0);
  const set_and_requests* t = mailbox_take(m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->v[7], 1.0);
  EXPECT_EQ(t->requests, 1);
  EXPECT_EQ(mailbox_held_stamp(m), 1u);
  EXPECT_EQ(mailbox_take(m), nullptr);  // nothing new: the held set stays
  EXPECT_EQ(mailbox_held(m).v[0], 1.0);

  // A slot coming back after a take is stale: the sender starts it anew.
  bool unread = true;
  mailbox_open(m, &unread);
  EXPECT_FALSE(unread);
  mailbox_post(m);
}

TEST(Mailbox, PostsThePerformHasNotTakenComeBackWholeToBeAddedTo) {
  mailbox<set_and_requests> m{};
  mailbox_init(m);
  for (int k = 1; k <= 5; ++k) write_set(m, k);
  const set_and_requests* t = mailbox_take(m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->v[0], 5.0);
  EXPECT_EQ(t->requests, 5);  // none lost
  EXPECT_EQ(mailbox_held_stamp(m), 5u);
  EXPECT_EQ(mailbox_posts(m), 5u);
}

TEST(Mailbox, AVectorThatMeetsAnOpenMailboxRunsOnTheSetItHolds) {
  mailbox<set_and_requests> m{};
  mailbox_init(m);
  write_set(m, 1.0);
  ASSERT_NE(mailbox_take(m), nullptr);
  write_set(m, 2.0);
  bool unread = false;
  set_and_requests& s = mailbox_open(m, &unread);  // the sender is mid-change
  EXPECT_TRUE(unread);
  s.v[0] = 3.0;  // half written
  EXPECT_EQ(mailbox_take(m), nullptr);
  EXPECT_EQ(mailbox_held(m).v[0], 1.0);  // whole, one post older
  EXPECT_EQ(mailbox_held(m).v[7], 1.0);
  for (double& x : s.v) x = 3.0;
  s.requests += 1;
  mailbox_post(m);
  const set_and_requests* t = mailbox_take(m);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->v[7], 3.0);
  EXPECT_EQ(t->requests, 2);
}

// Two threads: the sender posts sets that must stay whole, each with one
// request; the perform takes whenever it can. It never sees a torn set,
// never an older post after a newer one, and every request arrives once.
TEST(Mailbox, TwoThreadsNeverSeeHalfASetNorLoseARequest) {
  constexpr int kPosts = 50000;
  static mailbox<set_and_requests> m{};
  mailbox_init(m);
  std::atomic<bool> done{false};
  long torn = 0, backwards = 0, requests = 0, takes = 0;
  std::atomic<long> vectors{0};
  std::thread perform([&] {
    unsigned long last = 0;
    auto take = [&] {
      if (const set_and_requests* t = mailbox_take(m)) {
        ++takes;
        for (double x : t->v) torn += x != t->v[0];
        backwards += mailbox_held_stamp(m) <= last;
        last = mailbox_held_stamp(m);
        requests += t->requests;
      }
    };
    while (!done.load()) {
      take();
      ++vectors;
    }
    take();  // what was posted last
  });
  // Bursts of posts with gaps between, as messages come: a sender that
  // reopened the mailbox at once after every post would leave the perform
  // the previous set every time.
  const thread_tests::CountCap cap;
  for (int k = 1; (k <= kPosts || vectors.load() < kPosts) && !cap.over(); ++k) {
    write_set(m, k);
    if (k % 4 == 0)
      for (const long seen = vectors.load(); vectors.load() == seen && !cap.over();) std::this_thread::yield();
  }
  const long posts = static_cast<long>(mailbox_posts(m)), vectors_then = vectors.load();
  done = true;
  perform.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(requests, posts);
  EXPECT_TRUE(posts >= kPosts && vectors_then >= kPosts)
      << thread_tests::reached(posts, kPosts, "posts") << ", " << thread_tests::reached(vectors_then, kPosts, "vectors")
      << " " << cap.took();
  EXPECT_GT(takes, kPosts / 8);
}

}  // namespace
