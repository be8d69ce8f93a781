// ky.line~: a multi-segment ramp generator.
//
// A list of target/time pairs makes the ramp run linearly from its current
// value to each target in turn. Outlet 0 carries the ramp, outlet 1 a gate
// (1 while a ramp is started, also while it holds; 0 when stopped), outlet 2
// the "mute" messages for a voice host: "mute" 0 from the message that starts
// a ramp, "mute" 1 from the perform a vector after the ramp ends.
//
// Threads: the message handlers run on the main or scheduler thread, the
// perform on the audio thread. The point arrays and the run state (segment,
// counter, stopped, paused, current value) change hands through the record's
// handover guard: every handler that writes them holds it, and the perform
// takes it once per vector. No outlet is called while it is held.
#pragma once

#include <cstdint>

#include "dynamics/handover.h"
#include "dynamics/view_meter.h"
#include "host/ext.h"

// The point arrays live in the record at this fixed capacity, whatever
// "maxpoints" says.
inline constexpr int kLineSegments = 256;
inline constexpr int kLineAtoms = 2 * kLineSegments;  // the parser's limit

struct kyline_object {
  t_pxobject ob;
  t_outlet* mute_outlet;          // rightmost, plain
  short mute_pending;             // the engine owes a "mute" 1
  long maxpoints;                 // attribute; stored, clipped and saved only
  short nsegments, seg;           // segments of the parsed list, the running one
  double sr;                      // the rate lists are parsed at
  long vector_size;               // of the last DSP start
  relaxed<double> y_current;      // read outside the guard by the fallback vector
  double* y_histo;                // per-vector buffers from DSP start; nothing reads them
  double y_target[kLineSegments + 1];  // [0] the start value, [i + 1] the target of segment i
  double delta_ts[kLineSegments];      // segment lengths in samples, never 0 after a parse
  int64_t seg_sample;                  // counter within the running segment, from 1
  double ratio[kLineSegments];         // increment per sample
  double* zero;
  relaxed<short> stopped;         // read outside the guard by the fallback vector
  short set_pending;              // a list stored by "set" waits for "bang"
  t_atom av[kLineAtoms];          // the list stored by "set"
  short ac;
  short paused;
  relaxed<long> tmode;            // 0 "envelop", else "MIDI note"
  short sustain_min, sustain_seg;
  view_meter_state view;          // the patcher-view part; the meter fields stay unused
  handover guard;
};

// Parses ac atoms into the point arrays (caller holds the guard).
void kyline_parse(kyline_object* x, long ac, const t_atom* av);

// One vector of the engine (caller holds the guard). True when a "mute" 1 is
// due, to be sent once the guard is released.
bool kyline_run(kyline_object* x, double* ramp, double* gate, long n);

// Registers the class.
void kyline_setup();
