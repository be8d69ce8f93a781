// The parameter dump of the dynamics externals and the drives: a table of
// name/value atom pairs that the setters keep current, and the two messages
// that report it out of the rightmost outlet, "maxdump" (rows ";\n" name
// parameter value, addressing a named receiver) and "listdump" (rows
// parameter value ",").
#pragma once

#include <cstdint>

#include "host/ext.h"

struct dump_tables {
  t_atom* params;         // 2N atoms: pair k = name symbol, value (float or integer atom)
  int32_t nparams;        // N
  t_atom* maxdump_rows;   // 4N atoms
  int32_t nmaxdump;
  t_atom* listdump_rows;  // 3N atoms
  int32_t nlistdump;
  t_outlet* dump_outlet;  // the rightmost outlet
  t_symbol* dump_name;    // atom 1 of every "maxdump" row
};

// The dump name from the creation arguments: the first atom, whatever it is
// (also an "@" word; a number gives the empty symbol), else "$1".
t_symbol* dump_name_from_args(long argc, t_atom* argv);

// Allocates the three tables for n parameters and writes the separators and
// the dump name. The values are filled by the caller (dump_set_*). When an
// allocation fails the tables stay empty and the dumps send nothing.
void dump_tables_new(dump_tables* d, t_symbol* name, int n);
void dump_tables_free(dump_tables* d);

void dump_set_name(dump_tables* d, int k, t_symbol* name);
void dump_set_float(dump_tables* d, int k, double v);
void dump_set_long(dump_tables* d, int k, t_atom_long v);

// "maxdump", "listdump" and "set".
void dump_maxdump(dump_tables* d);
void dump_listdump(dump_tables* d);
void dump_setname(dump_tables* d, t_symbol* name);
