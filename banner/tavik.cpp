// The package banner: announces the package when the host loads the file.
// Its class cannot be placed in a box and its constructor makes no object.
#include "host/ext.h"

static t_class* tavik_class = nullptr;

static void* tavik_new(t_symbol*, long, t_atom*) { return nullptr; }

static void tavik_free(t_object* x) { object_free(x); }

TAVIK_EXPORT void ext_main(void*) {
  t_class* c = class_new("tavik", (method)tavik_new, (method)tavik_free, (long)sizeof(t_object),
                         nullptr, A_GIMME, 0);
  class_register(gensym("nobox"), c);
  tavik_class = c;
  post("***** tavik 1.3.2 ***** (c) 2024-2026 the tavik developers, built " __DATE__);
}
