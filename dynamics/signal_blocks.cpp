#include "dynamics/signal_blocks.h"

#include <cstring>

#include "host/ext.h"

namespace {

double* new_zeroed(long count) {
  if (count <= 0) return nullptr;
  auto* p = static_cast<double*>(sysmem_newptr(count * static_cast<long>(sizeof(double))));
  if (p) std::memset(p, 0, static_cast<size_t>(count) * sizeof(double));
  return p;
}

void free_lines(lookahead_delay* line) {
  if (line->lines) {
    for (long c = 0; c < line->nlines; ++c) sysmem_freeptr(line->lines[c]);
    sysmem_freeptr(line->lines);
  }
  line->lines = nullptr;
  line->nlines = 0;
}

}  // namespace

long lookahead_length(long blksize, long distance) {
  // A line one vector long reads `distance` behind as long as the vector is
  // longer than that; a line of exactly the distance would read back the
  // sample just written and lose the delay. Up to there the line is the
  // shortest length that holds the distance.
  return blksize > distance ? blksize : distance + 1;
}

void comp_blocks_free(peak_detector* det, lookahead_delay* line, safety_limiter* safety) {
  sysmem_freeptr(det->env);
  det->env = nullptr;
  det->n = 0;
  free_lines(line);
  sysmem_freeptr(safety->env);
  sysmem_freeptr(safety->gain);
  safety->env = safety->gain = nullptr;
  safety->n = 0;
}

void comp_initvalues(peak_detector* det, lookahead_delay* line, safety_limiter* safety, gain_smoother* gs,
                     long ndet, long nsig, long blksize, long distance, double start_gain) {
  comp_blocks_free(det, line, safety);
  line->length = lookahead_length(blksize, distance);
  line->read_start = line->length - distance;
  line->write_idx = 0;

  bool ok = true;
  det->env = new_zeroed(ndet);
  ok = ok && (ndet <= 0 || det->env);
  if (nsig > 0) {
    line->lines = static_cast<double**>(sysmem_newptr(nsig * static_cast<long>(sizeof(double*))));
    if (line->lines) {
      for (long c = 0; c < nsig; ++c) line->lines[c] = nullptr;
      line->nlines = nsig;
      for (long c = 0; c < nsig && ok; ++c) ok = (line->lines[c] = new_zeroed(line->length)) != nullptr;
    } else {
      ok = false;
    }
  }
  safety->env = new_zeroed(nsig);
  safety->gain = new_zeroed(nsig);
  ok = ok && (nsig <= 0 || (safety->env && safety->gain));
  if (ok) {
    det->n = ndet > 0 ? ndet : 0;
    safety->n = nsig > 0 ? nsig : 0;
  } else {
    comp_blocks_free(det, line, safety);
  }

  gs->ramp1_count = gs->ramp2_count = 0;
  gs->level = gs->last_target = 0.0;
  gs->gain = start_gain;
}
