// ky.line~: a multi-segment ramp generator.
//
// A list of target/time pairs makes the ramp run linearly from its current
// value to each target in turn. Outlet 0 carries the ramp, outlet 1 a gate
// (1 while a ramp is started, also while it holds; 0 when stopped), outlet 2
// the "mute" messages for a voice host: "mute" 0 from the message that starts
// a ramp, "mute" 1 from the perform a vector after the ramp ends.
//
// Threads: the message handlers run on the main or scheduler thread, the
// perform on the audio thread.
// - The perform owns the run state and the points it plays: the current
//   value, segment and counter, stopped, paused, the owed "mute" 1, the list
//   stored by "set", and the point arrays. Only the perform touches them,
//   and "dsp64", the constructor and the destructor, which the host keeps
//   apart from it.
// - A message that changes any of that ("int", "float", "stop", "pause",
//   "resume", "next", "list", "set", "bang", any other word) is a request in
//   the batch posted through `post`; the perform takes the batch at the start
//   of a vector and applies its requests in the order sent. What a request
//   depends on (the start value of a list, whether "set" finds the ramp
//   running) is read where it is applied. "dsp64" applies a pending batch
//   before it changes the rate, so a list is parsed at the rate it was sent
//   under.
// - "tmode" is a single word both sides use, read once per vector.
// - "mute" 0 goes out from the message handler after its post; "mute" 1 from
//   the perform. No outlet is called while the batch is open.
#pragma once

#include <cstdint>

#include "dynamics/blocks/handover.h"
#include "dynamics/glue/view_meter.h"
#include "host/ext.h"

// The point arrays live in the record at this fixed capacity, whatever
// "maxpoints" says.
inline constexpr int kLineSegments = 256;
inline constexpr int kLineAtoms = 2 * kLineSegments;  // the parser's limit

// Targets and values beyond this magnitude are clamped to it when they are
// sent: a step between two of them, and each sample on the way, then stays
// far inside the doubles. Far beyond any signal, so no ordinary list meets it.
inline constexpr double kLineLimit = 1e300;

// What one batch may hold while no perform takes it (DSP off): past either
// bound a message is refused with a console line. About 4 MB of atoms.
inline constexpr long kLineBatchRequests = 4096;
inline constexpr long kLineBatchAtoms = 512 * kLineAtoms;

enum kyline_op : short {
  kyline_op_value,   // "int", "float": the current value
  kyline_op_stop,
  kyline_op_pause,
  kyline_op_resume,  // also "next"
  kyline_op_list,    // parse and start
  kyline_op_set,     // parse when stopped, else store for "bang"
  kyline_op_bang,
  kyline_op_points,  // any other word: parse only
};

struct kyline_request {
  kyline_op op;
  short ac;      // the list's atoms, at most kLineAtoms
  long at;       // where they start in the batch's atoms
  double value;  // kyline_op_value
};

// Requests in the order sent, their lists' atoms one after the other. The
// arrays are grown by the message side while it holds the slot, and kept for
// the slot's later batches.
struct kyline_batch {
  kyline_request* req;
  long nreq, req_room;
  t_atom* atoms;
  long natoms, atom_room;
};

struct kyline_object {
  t_pxobject ob;
  t_outlet* mute_outlet;          // rightmost, plain
  short mute_pending;             // the engine owes a "mute" 1
  long maxpoints;                 // attribute; stored, clipped and saved only
  short nsegments, seg;           // segments of the parsed list, the running one
  double sr;                      // the rate lists are parsed at; changed by "dsp64" only
  long vector_size;               // of the last DSP start
  double y_current;
  double* y_histo;                // per-vector buffers from DSP start; nothing reads them
  double y_target[kLineSegments + 1];  // [0] the start value, [i + 1] the target of segment i
  double delta_ts[kLineSegments];      // segment lengths in samples, never 0 after a parse
  int64_t seg_sample;                  // counter within the running segment, from 1
  double ratio[kLineSegments];         // increment per sample
  double* zero;
  short stopped;
  short set_pending;              // a list stored by "set" waits for "bang"
  t_atom av[kLineAtoms];          // the list stored by "set"
  short ac;
  short paused;
  relaxed<long> tmode;            // 0 "envelop", else "MIDI note"
  short sustain_min, sustain_seg;
  view_meter_state view;          // the patcher-view part; the meter fields stay unused
  mailbox<kyline_batch> post;     // the requests on their way to the perform
};

// Parses ac atoms into the point arrays (the perform's side).
void kyline_parse(kyline_object* x, long ac, const t_atom* av);

// Applies a batch's requests in order (the perform's side).
void kyline_apply(kyline_object* x, const kyline_batch& b);

// One vector of the engine (the perform's side). True when a "mute" 1 is due.
bool kyline_run(kyline_object* x, double* ramp, double* gate, long n);

// Registers the class.
void kyline_setup();
