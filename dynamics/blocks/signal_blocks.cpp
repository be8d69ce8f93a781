#include "dynamics/blocks/signal_blocks.h"

#include <cstring>

#include "host/ext.h"

namespace {

double* new_zeroed(long count) {
  if (count <= 0) return nullptr;
  auto* p = static_cast<double*>(sysmem_newptr(count * static_cast<long>(sizeof(double))));
  if (p) std::memset(p, 0, static_cast<size_t>(count) * sizeof(double));
  return p;
}

}  // namespace

long lookahead_length(long blksize, long distance, long ahead) {
  // A line one vector long reads `distance` behind as long as the vector is
  // longer than that; a line of exactly the distance would read back the
  // sample just written and lose the delay. Up to there the line is the
  // shortest length that holds the distance.
  const long length = blksize > distance ? blksize : distance + 1;
  return length < distance + ahead ? distance + ahead : length;
}

void peak_detector_free(peak_detector* det) {
  sysmem_freeptr(det->env);
  det->env = nullptr;
  det->n = 0;
}

void lookahead_free(lookahead_delay* line) {
  if (line->lines) {
    for (long c = 0; c < line->nlines; ++c) sysmem_freeptr(line->lines[c]);
    sysmem_freeptr(line->lines);
  }
  line->lines = nullptr;
  line->nlines = 0;
}

void safety_free(safety_limiter* safety) {
  sysmem_freeptr(safety->env);
  sysmem_freeptr(safety->gain);
  safety->env = safety->gain = nullptr;
  safety->n = 0;
}

bool peak_detector_alloc(peak_detector* det, long n) {
  peak_detector_free(det);
  det->env = new_zeroed(n);
  if (n > 0 && !det->env) return false;
  det->n = n > 0 ? n : 0;
  return true;
}

bool lookahead_alloc(lookahead_delay* line, long nlines, long blksize, long distance, long ahead) {
  lookahead_free(line);
  line->length = lookahead_length(blksize, distance, ahead);
  line->read_start = line->length - distance;
  line->write_idx = 0;
  if (nlines <= 0) return true;
  line->lines = static_cast<double**>(sysmem_newptr(nlines * static_cast<long>(sizeof(double*))));
  if (!line->lines) return false;
  // Counted from the start, so that a failure half way releases what came.
  for (long c = 0; c < nlines; ++c) line->lines[c] = nullptr;
  line->nlines = nlines;
  for (long c = 0; c < nlines; ++c)
    if (!(line->lines[c] = new_zeroed(line->length))) {
      lookahead_free(line);
      return false;
    }
  return true;
}

bool safety_alloc(safety_limiter* safety, long n) {
  safety_free(safety);
  safety->env = new_zeroed(n);
  safety->gain = new_zeroed(n);
  if (n > 0 && !(safety->env && safety->gain)) {
    safety_free(safety);
    return false;
  }
  safety->n = n > 0 ? n : 0;
  return true;
}

void gain_smoother_reset(gain_smoother* gs, double start_gain) {
  gs->ramp1_count = gs->ramp2_count = 0;
  gs->level = gs->last_target = 0.0;
  gs->gain = start_gain;
}
