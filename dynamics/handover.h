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
//    shaper table, a point list) sit behind the object's handover guard, a
//    try-lock of one byte in the record:
//    - the message side holds it (handover_hold, or a handover_scope) around
//      every write to them and every release or replacement of an array; it
//      spins, then yields, and so waits at most about one vector;
//    - the perform tries it once at the start of a vector (a handover_try)
//      and keeps it to the end; when the try misses, it writes its fallback
//      output for that vector and changes no state;
//    - nothing that can re-enter the object runs while the guard is held: no
//      outlet call (a cord can loop back into the object and would wait for
//      itself), no nested hold.
//
// Why a try-lock and not a double-buffered record behind an atomic pointer:
// the shared data is large (48 sections per channel, a 131073-entry table, a
// 1024-point list) and is rewritten in place by the message that changes it.
// A second copy would double the record and force an allocation or a copy of
// the whole on every change; with the guard there is one copy, the perform
// never waits and never allocates, and a vector falls back only when a
// message lands during that very vector. The single-thread stand-in never
// contends, so every bit-exact result stands.
#pragma once

#include <atomic>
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
  unsigned long depth;  // the message side's nesting
};

class change_scope {
 public:
  explicit change_scope(change_count& c) : c_(c) {
    // No write of the change moves above the increment: for the perform's
    // read-modify-write (the sanitizer's form) the increment acquires; for its
    // fence, a release fence follows.
    if (c_.depth++ == 0) {
      std::atomic_ref<unsigned long>(c_.n).fetch_add(1, std::memory_order_acquire);
#if !defined(__SANITIZE_THREAD__)
      std::atomic_thread_fence(std::memory_order_release);
#endif
    }
  }
  ~change_scope() {
    if (--c_.depth == 0) std::atomic_ref<unsigned long>(c_.n).fetch_add(1, std::memory_order_release);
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

// In the record; all zero bytes (a fresh record) is a free guard.
struct handover {
  unsigned char held;
};

inline bool handover_try_hold(handover& h) {
  std::atomic_ref<unsigned char> a(h.held);
  return a.load(std::memory_order_relaxed) == 0 && a.exchange(1, std::memory_order_acquire) == 0;
}

inline void handover_hold(handover& h) {
  for (int spins = 0; !handover_try_hold(h); ++spins)
    if (spins >= 64) std::this_thread::yield();
}

inline void handover_release(handover& h) {
  std::atomic_ref<unsigned char>(h.held).store(0, std::memory_order_release);
}

// The message side: holds the guard for its scope.
class handover_scope {
 public:
  explicit handover_scope(handover& h) : h_(h) { handover_hold(h_); }
  ~handover_scope() { handover_release(h_); }
  handover_scope(const handover_scope&) = delete;
  handover_scope& operator=(const handover_scope&) = delete;

 private:
  handover& h_;
};

// The perform: one try at the start of a vector, held to its end when it took.
//   handover_try guard(x->guard);
//   if (!guard) { fallback; return; }
class handover_try {
 public:
  explicit handover_try(handover& h) : h_(h), held_(handover_try_hold(h)) {}
  ~handover_try() {
    if (held_) handover_release(h_);
  }
  explicit operator bool() const { return held_; }
  handover_try(const handover_try&) = delete;
  handover_try& operator=(const handover_try&) = delete;

 private:
  handover& h_;
  bool held_;
};
