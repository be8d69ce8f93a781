// What the audio thread and the message side share, and how it changes hands.
//
// The host runs an object's perform routine on its audio thread while the
// setters, message handlers and low-priority calls of the same object run on
// the main or scheduler thread. ("dsp64" and the destructor are different:
// the host stops the audio thread's use of the object around them.) Two
// tools cover what the two sides share:
//
// 1. A field that one side writes and the other reads (a coefficient, a
//    switch, a hold count) goes through field_get / field_put: relaxed atomic
//    access. On x86-64 that is the same load or store as a plain access, so
//    every output keeps its bits, and the program has no data race. Fields
//    each side keeps to itself stay plain.
//
// 2. Arrays or records that must change together (a filter cascade, a
//    drive law, a batch of ramp requests) change hands through a mailbox of
//    three slots: the message side owns one, the perform owns one, and the
//    third sits between them in one atomic word with a "fresh" bit.
//    - The message side opens the mailbox (mailbox_open): it swaps its own
//      slot into the middle and takes back what was there. When that slot
//      holds a post the perform has not taken yet, it comes back whole and
//      the message side adds to it (requests pile up in order); otherwise it
//      is a slot the perform is done with, and the message side fills it
//      anew. It writes the whole record (one copy: the bank's 48 sections
//      are under 2 kB), then posts it (mailbox_post) with the fresh bit.
//    - The perform takes the middle slot at the start of a vector when it is
//      fresh (mailbox_take), with one compare-and-swap. If the message side
//      has the mailbox open at that moment the swap misses and the vector
//      runs on the record the perform already holds: complete, consistent,
//      one post older. It never waits, never allocates, and never writes a
//      fallback; the post arrives at the next vector.
//    - What the perform owns outright (filter memories, the drive table's
//      fill position, the ramp's position and run state) stays in the
//      record, plain. A message that must change it ("clear", a new
//      channel count of sections, a ramp's start, "stop") travels in the
//      mailbox as a request, and the perform applies it, in the order sent,
//      at the start of the vector that takes the post.
//    - "dsp64" runs while the host keeps the perform out: it may take and
//      apply a post itself (mailbox_take works there too), so that what was
//      sent before a DSP start is applied under the old rate, as it was sent.
//
// Why three slots and not a lock: the message side may wait, the audio thread
// may not. A try-lock made the perform write silence whenever a message was
// being handled as a vector began; with three slots each side always has one
// of its own, and the only shared step is a swap of one index. The slots are
// the object's own memory, sized for the largest record (a growing request
// batch is grown by the message side while it owns the slot), so the perform
// never allocates and never frees.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

template <class T>
inline T field_get(const T& f) {
  // atomic_ref needs a non-const object; a record never is one.
  return std::atomic_ref<T>(const_cast<T&>(f)).load(std::memory_order_relaxed);
}

template <class T, class V>
inline void field_put(T& f, V v) {
  std::atomic_ref<T>(f).store(static_cast<T>(v), std::memory_order_relaxed);
}

// A field of a record that both sides use, declared as such: every read and
// every write of it, wherever written, is a relaxed atomic access. Same size
// and alignment as T, so records keep their layout and their offsets.
template <class T>
struct relaxed {
  T v;
  relaxed() = default;
  relaxed(T x) : v(x) {}  // NOLINT: stands for a T
  relaxed(const relaxed& o) : v(o) {}
  operator T() const { return field_get(v); }  // NOLINT: reads as a T
  relaxed& operator=(T x) {
    field_put(v, x);
    return *this;
  }
  relaxed& operator=(const relaxed& o) { return *this = static_cast<T>(o); }
};

// Fields that only make sense together (a static curve and its knee, a
// smoother's mode and its coefficients), which the perform reads once per
// vector. The message side marks each change (nested changes count as one,
// and an outlet called inside one is harmless); the perform takes a fresh copy
// when no change is under way and the copy held still, else it keeps the copy
// of an earlier vector. It never waits, and never sees half a law.
struct change_count {
  unsigned long n;      // odd while a change is under way
  unsigned long depth;  // the nesting of the thread that holds it
  uintptr_t owner;      // that thread's token; 0 when no change is under way
};

// Nonzero and different for every live thread. (Not the address of a
// thread_local: in a module the host loads, that lives in dynamic TLS, which
// the leak checker of the sanitizer builds cannot walk.)
inline uintptr_t change_thread_token() {
  const pthread_t t = pthread_self();
  uintptr_t v = 0;
  std::memcpy(&v, &t, sizeof v < sizeof t ? sizeof v : sizeof t);
  return v;
}

class change_scope {
 public:
  explicit change_scope(change_count& c) : c_(c) {
    // One sender at a time: the main thread, the scheduler and a setter that
    // a cord from the meter's outlet runs on the audio thread may all change
    // the same record, and two interleaved changes would leave the count odd
    // for good (the perform would keep its old copy for ever). Nesting on the
    // thread that holds it (a law calling another law) counts as one change.
    std::atomic_ref<uintptr_t> owner(c_.owner);
    const uintptr_t me = change_thread_token();
    if (owner.load(std::memory_order_relaxed) == me) {
      ++c_.depth;
      return;
    }
    for (int spins = 0;; ++spins) {
      uintptr_t free = 0;
      if (owner.compare_exchange_weak(free, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
      if (spins >= 64) std::this_thread::yield();
    }
    c_.depth = 1;
    // No write of the change moves above the increment: for the perform's
    // read-modify-write (the sanitizer's form) the increment acquires; for its
    // fence, a release fence follows.
    std::atomic_ref<unsigned long>(c_.n).fetch_add(1, std::memory_order_acquire);
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_release);
#endif
  }
  ~change_scope() {
    if (--c_.depth != 0) return;
    std::atomic_ref<unsigned long>(c_.n).fetch_add(1, std::memory_order_release);
    std::atomic_ref<uintptr_t>(c_.owner).store(0, std::memory_order_release);
  }
  change_scope(const change_scope&) = delete;
  change_scope& operator=(const change_scope&) = delete;

 private:
  change_count& c_;
};

// The perform's side: `last` is the copy it keeps. Where no change can be
// under way (DSP start, with the perform stopped), settle_now takes the copy.
template <class T, class Read>
T read_settled(change_count& c, T& last, Read read) {
  std::atomic_ref<unsigned long> n(c.n);
  const unsigned long before = n.load(std::memory_order_acquire);
  if (before & 1) return last;
  const T fresh = read();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot follow fences: a releasing read-modify-write that
  // adds nothing, which no read of the copy passes and which sees a change
  // that began before it, says the same in a form it follows.
  const unsigned long after = n.fetch_add(0, std::memory_order_release);
#else
  // An acquire fence orders the copy's reads before the second look at the
  // count; on x86-64 it costs nothing, where the locked add costs a vector
  // some tens of nanoseconds.
  std::atomic_thread_fence(std::memory_order_acquire);
  const unsigned long after = n.load(std::memory_order_relaxed);
#endif
  if (after == before) last = fresh;
  return last;
}

template <class T, class Read>
void settle_now(T& last, Read read) {
  last = read();
}

// ---------------------------------------------------------------- mailbox

// Three slots of T; `middle` holds the index of the one between the sides,
// with kMailFresh when the message side has posted it and the perform has
// not taken it. Zero bytes are not a valid mailbox: mailbox_init first.
inline constexpr unsigned kMailFresh = 4;

template <class T>
struct mailbox {
  T slot[3];
  unsigned middle;       // shared: index | kMailFresh
  unsigned writer;       // the message side's slot
  unsigned reader;       // the perform's slot
  unsigned char writing;  // the message side's own lock: the main and the
                          // scheduler thread may both send
  unsigned long posted;    // the message side's count of posts
  unsigned long stamp[3];  // the count each slot was last posted at
};

template <class T>
void mailbox_init(mailbox<T>& m) {
  m.writer = 0;
  m.middle = 1;
  m.reader = 2;
  m.writing = 0;
  m.posted = 0;
  m.stamp[0] = m.stamp[1] = m.stamp[2] = 0;
}

// The message side: the slot to write. `unread` tells whether it holds a post
// the perform has not taken (to be added to) or an old one (to be filled
// anew). Until mailbox_post the perform takes nothing, and another sender
// waits; nothing between the two may call an outlet or open it again.
template <class T>
T& mailbox_open(mailbox<T>& m, bool* unread = nullptr) {
  std::atomic_ref<unsigned char> lock(m.writing);
  for (int spins = 0; lock.exchange(1, std::memory_order_acquire) != 0; ++spins)
    if (spins >= 64) std::this_thread::yield();
  const unsigned was = std::atomic_ref<unsigned>(m.middle).exchange(m.writer, std::memory_order_acq_rel);
  m.writer = was & 3;
  if (unread) *unread = (was & kMailFresh) != 0;
  return m.slot[m.writer];
}

template <class T>
void mailbox_post(mailbox<T>& m) {
  // The middle holds a slot no post is in: the one mailbox_open left there,
  // or the perform's, swapped in by a take.
  m.stamp[m.writer] = ++m.posted;
  m.writer = std::atomic_ref<unsigned>(m.middle).exchange(m.writer | kMailFresh, std::memory_order_acq_rel) & 3;
  std::atomic_ref<unsigned char>(m.writing).store(0, std::memory_order_release);
}

// The message side's whole step: `change` runs with the mailbox open (another
// sender waits meanwhile; the perform keeps the set it holds), then
// `write(slot, unread)` writes the whole record into the slot, and it is
// posted.
template <class T, class Change, class Write>
void mailbox_send(mailbox<T>& m, Change change, Write write) {
  bool unread = false;
  T& slot = mailbox_open(m, &unread);
  change();
  write(slot, unread);
  mailbox_post(m);
}

// The perform (or "dsp64"): the newest post when there is one it can take
// now, else null; the slot is then the perform's until its next take.
template <class T>
const T* mailbox_take(mailbox<T>& m) {
  std::atomic_ref<unsigned> mid(m.middle);
  unsigned was = mid.load(std::memory_order_acquire);
  if (!(was & kMailFresh)) return nullptr;
  // Misses only when the message side opened the mailbox since the load: the
  // post is being added to, and comes whole at the next vector.
  if (!mid.compare_exchange_strong(was, m.reader, std::memory_order_acq_rel, std::memory_order_relaxed))
    return nullptr;
  m.reader = was & 3;
  return &m.slot[m.reader];
}

// The perform's slot: the last post it took.
template <class T>
const T& mailbox_held(const mailbox<T>& m) {
  return m.slot[m.reader];
}

// On the perform's side: which post that was (0 before the first), so that a
// vector can be traced to the messages that made it.
template <class T>
unsigned long mailbox_held_stamp(const mailbox<T>& m) {
  return m.stamp[m.reader];
}

// On the message side: the posts so far.
template <class T>
unsigned long mailbox_posts(const mailbox<T>& m) {
  return m.posted;
}
