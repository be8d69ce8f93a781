/*
 * Keeps the parameter dump as one table of name/value pairs plus two preformatted message tables,
 * and sends them out. dump_tables_new allocates all three together and writes the fixed atoms, the
 * dump_set_* calls write into the pair table by slot, and each dump copies every pair into its
 * rows just before sending. After a failed allocation the pair table is null, so the setters and
 * dumps do nothing.
 */
#include "dynamics/glue/dump_tables.h"

#include <cstring>

namespace {

// Zeroes the block so no atom holds leftover bytes before it is written.
t_atom* new_atoms(long n) {
  auto* a = static_cast<t_atom*>(sysmem_newptr(n * static_cast<long>(sizeof(t_atom))));
  if (a) std::memset(a, 0, static_cast<size_t>(n) * sizeof(t_atom));
  return a;
}

// Null params after a failed allocation, or a slot outside 0..nparams-1, makes every setter a
// no-op.
bool has_slot(const dump_tables* d, int k) { return d->params && k >= 0 && k < d->nparams; }

}  // namespace

t_symbol* dump_name_from_args(long argc, t_atom* argv) {
  return argc > 0 && argv ? atom_getsym(argv) : gensym("$1");
}

void dump_tables_new(dump_tables* d, t_symbol* name, int n) {
  d->dump_name = name;
  // Row k of "maxdump" is atoms 4k..4k+3 (";\n", name, parameter, value) and of "listdump"
  // 3k..3k+2 (parameter, value, ","); n = 2 gives 8 and 6 atoms.
  d->maxdump_rows = new_atoms(4L * n);
  d->params = new_atoms(2L * n);
  d->listdump_rows = new_atoms(3L * n);
  // All three tables or none: the free nulls every pointer and zeroes every count.
  if (!d->maxdump_rows || !d->params || !d->listdump_rows) {
    dump_tables_free(d);
    return;
  }
  // The counts are set only once every table exists.
  d->nparams = n;
  d->nmaxdump = 4 * n;
  d->nlistdump = 3 * n;
  t_symbol* row_end = gensym(";\n");
  t_symbol* comma = gensym(",");
  for (int k = 0; k < n; ++k) {
    atom_setsym(&d->maxdump_rows[4 * k], row_end);
    atom_setsym(&d->maxdump_rows[4 * k + 1], name);
    atom_setsym(&d->listdump_rows[3 * k + 2], comma);
  }
}

void dump_tables_free(dump_tables* d) {
  sysmem_freeptr(d->maxdump_rows);
  sysmem_freeptr(d->listdump_rows);
  sysmem_freeptr(d->params);
  d->maxdump_rows = d->listdump_rows = d->params = nullptr;
  d->nparams = d->nmaxdump = d->nlistdump = 0;
}

void dump_set_name(dump_tables* d, int k, t_symbol* name) {
  if (has_slot(d, k)) atom_setsym(&d->params[2 * k], name);
}

void dump_set_float(dump_tables* d, int k, double v) {
  if (has_slot(d, k)) atom_setfloat(&d->params[2 * k + 1], v);
}

void dump_set_long(dump_tables* d, int k, t_atom_long v) {
  if (has_slot(d, k)) atom_setlong(&d->params[2 * k + 1], v);
}

void dump_maxdump(dump_tables* d) {
  if (!d->params) return;
  for (int k = 0; k < d->nparams; ++k) {
    // Pair k is copied into atoms 2 and 3 of its row here, because the setters write only the pair
    // table.
    atom_getatom_array(1, &d->params[2 * k], 1, &d->maxdump_rows[4 * k + 2]);
    atom_getatom_array(1, &d->params[2 * k + 1], 1, &d->maxdump_rows[4 * k + 3]);
  }
  outlet_anything(d->dump_outlet, gensym("dump"), static_cast<short>(d->nmaxdump), d->maxdump_rows);
}

void dump_listdump(dump_tables* d) {
  if (!d->params) return;
  for (int k = 0; k < d->nparams; ++k) {
    atom_getatom_array(1, &d->params[2 * k], 1, &d->listdump_rows[3 * k]);
    atom_getatom_array(1, &d->params[2 * k + 1], 1, &d->listdump_rows[3 * k + 1]);
  }
  outlet_anything(d->dump_outlet, gensym("dump"), static_cast<short>(d->nlistdump), d->listdump_rows);
}

void dump_setname(dump_tables* d, t_symbol* name) {
  d->dump_name = name;
  // The name is kept even without tables; the rows take it only when they exist.
  if (!d->maxdump_rows) return;
  for (int k = 0; k < d->nparams; ++k) atom_setsym(&d->maxdump_rows[4 * k + 1], name);
}
