// tavik-host: loads an external, builds it from box text in a patcher with an
// open view, and streams audio through it block by block, as the host would.
//
// Exit codes: 0 clean run; 1 the run failed or the object reported an error;
// 2 the command line is wrong. Console lines and refusals go to stderr,
// outlet messages and the summary to stdout, or to stderr when stdout
// carries audio.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/harness.h"
#include "tools/levels.h"
#include "tools/plot.h"
#include "tools/progress.h"
#include "tools/runner_common.h"
#include "tools/sound_files.h"
#include "tools/test_signal.h"

#ifndef TAVIK_COMMIT
#define TAVIK_COMMIT "unknown"
#endif

namespace {

const char* kUsage =
    "usage: tavik-host [options] 'BOX TEXT'\n"
    "       tavik-host --info CLASS | --list | --version | --help\n"
    "  --in FILE        input audio (all channels form one multichannel cord); - or a pipe\n"
    "                   reads a stream\n"
    "  --key FILE       audio for the key inlet, at the input's rate\n"
    "  --out FILE       output audio: .wav, .aif/.aiff (up to 4 GB), .w64, .au or .flac; every\n"
    "                   signal outlet, outlet 0's channels first; - writes stdout (with --type)\n"
    "  --type T         format of a file written whose name tells none: wav, aif,\n"
    "                   aiff, w64, au or flac (a stream takes wav, au or flac)\n"
    "  --bits B         sample format of the files written: 16, 24, 32 (integer: samples beyond\n"
    "                   full scale are clipped and counted), 32f or 64f (float); default the\n"
    "                   input's where the format holds it, else 64f, and 24 for FLAC (16 or 24)\n"
    "  --clip           accepted for older command lines: integer formats always clip\n"
    "  --save-input FILE  also write the input as the object received it\n"
    "  --plot FILE.svg  also draw the input and output level over time (and the\n"
    "                   level reduction of a dynamics class), --at messages marked\n"
    "  --sr HZ          sample rate without --in (1000..768000, default 48000)\n"
    "  --vs N           vector size (1..8192, default 64)\n"
    "  --chans N        channels of the generated input, without --in (1..256;\n"
    "                   default 2, or 1 for a one-signal class)\n"
    "  --seconds S      length of the generated input, without --in (above 0, up to 3600, default 4)\n"
    "  --send 'MSG'     message sent before DSP starts (repeatable)\n"
    "  --at SECONDS 'MSG'  message sent during processing (repeatable)\n"
    "  --keep-going     process and write even after an error (the exit code stays 1)\n"
    "  -q               no outlet messages, no progress line (errors and summary stay)\n"
    "  --info CLASS     the class's inlets, outlets, attributes, messages and guide page\n"
    "  --list           the classes that can be loaded\n"
    "  --version        the package version and the commit the runner was built from\n"
    "Options also take --opt=value. Exit codes: 0 clean, 1 failed or the object\n"
    "reported an error, 2 usage error.\n";

using namespace runner;

// stdout may be closed under us (`| head`): the job goes on, the rest of
// what it would print is dropped, and stderr says so once.
bool g_stdout_gone = false;
// stderr when stdout carries audio.
FILE* g_text = stdout;

void print(const std::string& text) {
  if (g_stdout_gone) return;
  if (std::fputs(text.c_str(), g_text) < 0 || std::fflush(g_text) != 0) {
    g_stdout_gone = true;
    std::fprintf(stderr, "tavik-host: stdout is closed (%s); the run goes on without printing\n", std::strerror(errno));
  }
}

void say(const std::string& line) { std::fprintf(stderr, "tavik-host: %s\n", line.c_str()); }

struct Timed {
  double at;
  std::string msg;
};

struct Options {
  std::string in, key, out, save_input, plot, box, info, bits, type;
  double sr = 0;
  long vs = 64;
  int chans = 0;  // 0: 2 for a multichannel class, 1 for a one-signal class
  double seconds = 4;
  std::vector<std::string> sends;
  std::vector<Timed> ats;
  bool list = false, version = false, keep_going = false, quiet = false;
};

// The range is checked on the double, before any conversion can overflow.
// above: the low end itself is out of range.
double number(const std::string& opt, const std::string& text, double lo, double hi, bool integer = false,
              bool above = false) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end || !std::isfinite(v)) usage_error(opt + " needs a number, not \"" + text + "\"");
  if (v < lo || (above && v == lo) || v > hi || (integer && v != std::floor(v))) {
    std::string range = above ? "above " + fmt(lo, 0) + " and at most " + fmt(hi, 0)
                              : "between " + fmt(lo, 0) + " and " + fmt(hi, 0);
    usage_error(opt + " must be " + (integer ? "a whole number " : "") + range + ", not " + text);
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::set<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (a.rfind("--", 0) == 0) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    auto value = [&]() -> std::string {
      if (inline_value) {
        std::string v = *inline_value;
        inline_value.reset();
        return v;
      }
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    // An option that holds one value: a second one would silently win.
    auto once = [&]() {
      if (!given.insert(a).second) usage_error(a + " is given twice; it takes one value");
    };
    if (a == "--in") once(), o.in = value();
    else if (a == "--key") once(), o.key = value();
    else if (a == "--out") once(), o.out = value();
    else if (a == "--save-input") once(), o.save_input = value();
    else if (a == "--plot") {
      once();
      o.plot = value();
      if (o.plot.size() < 4 || o.plot.compare(o.plot.size() - 4, 4, ".svg") != 0)
        usage_error("--plot draws SVG: name a .svg file, not \"" + o.plot + "\"");
    }
    else if (a == "--bits") {
      once();
      o.bits = value();
      if (o.bits != "16" && o.bits != "24" && o.bits != "32" && o.bits != "32f" && o.bits != "64f")
        usage_error("--bits must be 16, 24, 32, 32f or 64f, not " + o.bits);
    } else if (a == "--type") {
      once();
      o.type = value();
    } else if (a == "--sr") once(), o.sr = number(a, value(), kMinRate, kMaxRate);
    else if (a == "--vs") once(), o.vs = static_cast<long>(number(a, value(), 1, 8192, true));
    else if (a == "--chans") once(), o.chans = static_cast<int>(number(a, value(), 1, kMaxChans, true));
    else if (a == "--seconds") once(), o.seconds = number(a, value(), 0, 3600, false, true);
    else if (a == "--send") o.sends.push_back(value());
    else if (a == "--at") {
      double at = number(a, value(), 0, 3600);
      o.ats.push_back({at, value()});
    } else if (a == "--info") once(), o.info = value();
    else if (a == "--list") o.list = true;
    else if (a == "--version") o.version = true;
    else if (a == "--clip") {
      // Integer formats always clip now; older command lines still run.
    }
    else if (a == "--keep-going") o.keep_going = true;
    else if (a == "-q" || a == "--quiet") o.quiet = true;
    else if (a == "--help" || a == "-h") std::fputs(kUsage, stdout), std::exit(0);
    else if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + a + "\n" + kUsage);
    else if (o.box.empty()) o.box = a;
    else usage_error("one box text only; quote it: 'class args...'");
    if (inline_value) usage_error(a + " takes no value");
  }
  if (!o.in.empty())
    for (const char* opt : {"--chans", "--seconds"})
      if (given.count(opt)) usage_error(std::string(opt) + " shapes the generated input; with --in the file sets it");
  if (!o.type.empty()) check_type(o.type, {o.out, o.save_input});
  if (is_dash(o.out) && is_dash(o.save_input)) usage_error("--out and --save-input both write to stdout; only one can");
  // "-" is stdin for a file read, stdout for a file written.
  std::vector<std::pair<std::string, std::string>> files;
  for (auto [opt, path, dash] : {std::tuple{"--in", &o.in, "/dev/stdin"}, {"--key", &o.key, "/dev/stdin"},
                                 {"--out", &o.out, "/dev/stdout"}, {"--save-input", &o.save_input, "/dev/stdout"},
                                 {"--plot", &o.plot, ""}})
    if (!path->empty()) files.emplace_back(opt, is_dash(*path) && *dash ? dash : *path);
  refuse_same_files(files);
  std::stable_sort(o.ats.begin(), o.ats.end(), [](auto& x, auto& y) { return x.at < y.at; });
  return o;
}

// The user's guide page for each class.
std::string guide_page(const std::string& cls) {
  static const std::map<std::string, std::string> pages = {
      {"mcs.ky.comp~", "compressors"},           {"ky.comp~", "compressors"},
      {"mcs.ky.komp~", "compressors"},           {"mcs.ky.ecomp~", "expander-compressors"},
      {"ky.ecomp~", "expander-compressors"},     {"mcs.ky.leveler~", "expander-compressors"},
      {"mcs.ky.lim~", "limiters"},               {"ky.lim~", "limiters"},
      {"mcs.ky.gate~", "gates"},                 {"ky.gate~", "gates"},
      {"mcs.ky.egate~", "gates"},                {"ky.egate~", "gates"},
      {"mcs.ky.bfilter~", "filter-bank"},        {"ky.bfilter~", "filter-bank"},
      {"mcs.ky.drive~", "drive"},                {"ky.drive~", "drive"},
      {"ky.envf~", "envelope-follower"},         {"ky.line~", "ramp-generator"},
      {"tavik", "library"},
  };
  auto it = pages.find(cls);
  return it == pages.end() ? "" : "docs/" + it->second + ".md";
}

// The package version is the one the banner announces.
std::string package_version() {
  tavik::Host& host = tavik::Host::get();
  if (!host.load("tavik").empty()) return "unknown";
  const std::string mark = "***** tavik ";
  for (auto& line : host.console())
    if (auto at = line.text.find(mark); at != std::string::npos) {
      std::string rest = line.text.substr(at + mark.size());
      return rest.substr(0, rest.find(' '));
    }
  return "unknown";
}

// ---------------------------------------------------------------- --info

std::string range_text(const tavik::ClassInfo::Attribute& a) {
  auto num = [](double v) {
    t_atom at;
    atom_setfloat(&at, v);
    return standin::atom_text(at);
  };
  if (!a.min && !a.max) return "";
  return (a.min ? num(*a.min) : std::string("-inf")) + " .. " + (a.max ? num(*a.max) : std::string("inf"));
}

std::string pf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string pf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

bool is_signal(const tavik::ClassInfo::Port& p) { return p.kind.find("signal") != std::string::npos; }

int info(const std::string& class_name) {
  std::string err;
  auto ci = tavik::describe(class_name, &err);
  if (!ci) fail(err);
  print(ci->name + "\n");
  if (!ci->box) print("  (cannot be placed in a box: no inlets or outlets)\n");
  auto ports = [](const char* what, const std::vector<tavik::ClassInfo::Port>& ps) {
    print(pf("%s:%s\n", what, ps.empty() ? " none" : ""));
    for (size_t i = 0; i < ps.size(); ++i)
      print(pf("  %zu  %s%s%s\n", i, ps[i].kind.c_str(), ps[i].help.empty() ? "" : "  -  ", ps[i].help.c_str()));
  };
  if (ci->box) {
    ports("inlets", ci->inlets);
    ports("outlets", ci->outlets);
    std::vector<std::string> sig;
    for (size_t i = 0; i < ci->outlets.size(); ++i)
      if (is_signal(ci->outlets[i])) sig.push_back("outlet " + std::to_string(i) + "'s");
    if (sig.size() > 1) {
      std::string order;
      for (size_t k = 0; k < sig.size(); ++k) order += (k ? ", then " : "") + sig[k];
      print("  --out holds every signal outlet, channels in this order: " + order + "\n");
    }
  }
  print(pf("attributes:%s\n", ci->attributes.empty() ? " none" : ""));
  for (auto& a : ci->attributes) {
    std::string line = "  " + a.name + "  " + a.type;
    if (std::string r = range_text(a); !r.empty()) line += "  range " + r;
    if (!a.value.empty()) line += "  default " + a.value;
    for (const char* key : {"label", "units", "style", "enumvals"})
      if (auto it = a.meta.find(key); it != a.meta.end()) line += std::string("  ") + key + " " + it->second;
    print(line + "\n");
  }
  print(pf("messages:%s\n", ci->messages.empty() ? " none" : ""));
  for (auto& m : ci->messages) print("  " + m.name + (m.args.empty() ? "" : " ") + m.args + "\n");
  if (!ci->attributes.empty()) print("  (an attribute's name is also a message that sets it)\n");
  if (std::string page = guide_page(ci->name); !page.empty()) print("guide: " + page + "\n");
  return 0;
}

// ---------------------------------------------------------------- the run

// An attribute message must give a value, and an attribute of a single-atom
// type ("float64", "long", "char", "symbol": every one the classes register)
// exactly one, since its setter reads the first. None would reach the setter
// with nothing to set, more would be dropped without a word; both are refused
// alike in the box text, --send and --at. Messages of the class's own are the
// host's to check.
std::string attribute_values_error(const tavik::Object& obj, const std::string& name, size_t given,
                                   const std::string& shown) {
  const standin::Attr* a = obj.cls()->find_attr(gensym(name.c_str()));
  if (obj.cls()->find_method(name.c_str()) || !a) return "";
  if (given == 0) return shown + " sets an attribute but gives no value";
  const std::string type = a->type ? a->type->s_name : "";
  const bool one = type == "float64" || type == "long" || type == "char" || type == "symbol";
  if (given > 1 && one) return shown + " gives " + std::to_string(given) + " values; " + name + " takes one";
  return "";
}

// The words of a message or box text as the host reads them; empty when it
// cannot (the host says why when it gets them).
std::vector<t_atom> words_of(const std::string& text) {
  std::vector<t_atom> atoms;
  std::string err;
  if (!standin::parse_atoms(text, atoms, err)) atoms.clear();
  return atoms;
}

std::string message_error(const tavik::Object& obj, const std::string& msg) {
  auto w = words_of(msg);
  if (w.empty() || w[0].a_type != A_SYM) return "";
  return attribute_values_error(obj, w[0].a_w.w_sym->s_name, w.size() - 1, "message \"" + msg + "\"");
}

// The attribute arguments of the box text, each "@name" with the words up to
// the next one, as the host hands them to the object.
std::vector<std::string> box_errors(const tavik::Object& obj, const std::string& box) {
  auto w = words_of(box);
  auto is_attr = [](const t_atom& a) { return a.a_type == A_SYM && a.a_w.w_sym->s_name[0] == '@'; };
  std::vector<std::string> errors;
  for (size_t i = 1; i < w.size(); ++i) {
    if (!is_attr(w[i])) continue;
    size_t j = i + 1;
    while (j < w.size() && !is_attr(w[j])) ++j;
    std::string shown = "\"" + tavik::atoms_text(std::vector<t_atom>(w.begin() + i, w.begin() + j)) + "\" in the box text";
    if (auto e = attribute_values_error(obj, w[i].a_w.w_sym->s_name + 1, j - i - 1, shown); !e.empty())
      errors.push_back(e);
    i = j - 1;
  }
  return errors;
}

// The class's attributes whose names end in `suffix`, in their order.
std::vector<std::string> attributes_ending(const tavik::Object& obj, std::string_view suffix) {
  std::vector<std::string> names;
  for (auto& a : obj.cls()->attrs)
    if (std::string_view n = a->name->s_name; n.ends_with(suffix)) names.emplace_back(n);
  return names;
}

// The switches that make the object listen to its key inlet: "key", and the
// expander-compressors' "ekey" and "ckey".
std::vector<std::string> key_switches(const tavik::Object& obj) { return attributes_ending(obj, "key"); }

// The --at messages that turn a key switch on during the run.
std::vector<const Timed*> key_turned_on(const tavik::Object& obj, const std::vector<Timed>& ats) {
  std::vector<const Timed*> found;
  const auto keys = key_switches(obj);
  for (auto& t : ats) {
    auto w = words_of(t.msg);
    if (w.size() == 2 && w[0].a_type == A_SYM && atom_getfloat(&w[1]) != 0 &&
        std::find(keys.begin(), keys.end(), w[0].a_w.w_sym->s_name) != keys.end())
      found.push_back(&t);
  }
  return found;
}

// A key given that the object never listens to, or a key listened to with
// nothing on it.
void warn_about_key(const tavik::Object& obj, bool key_given, const std::vector<Timed>& ats) {
  const auto keys = key_switches(obj);
  std::string on;
  for (auto& k : keys)
    if (obj.get_long(k) != 0) on += (on.empty() ? "" : " and ") + k;
  const auto later = key_turned_on(obj, ats);
  if (key_given && !keys.empty() && on.empty() && later.empty())
    say("warning: --key is given but the object's key is off (@" + keys.front() +
        " 0) and no --at message turns it on, so the key is not used");
  const std::string silent = " no --key is given: the key inlet is silent, so the detector hears silence";
  if (!key_given && !on.empty())
    say("warning: " + on + (on.find(' ') == std::string::npos ? " is" : " are") + " on but" + silent);
  else if (!key_given && !later.empty())
    say("warning: --at " + fmt(later.front()->at, 3) + " '" + later.front()->msg + "' turns the key on but" + silent);
}

// Whether a message carries times that the class turns into samples when the
// message arrives, at the rate then in force: before DSP starts, that is the
// creation rate of 48 kHz. Only the ramp generator's point lists do ("list",
// "set", or any word it has no other use for); every other class counts its
// times again at DSP start.
bool times_counted_on_arrival(const tavik::Object& obj, const std::string& msg) {
  if (obj.class_name() != "ky.line~") return false;
  auto w = words_of(msg);
  if (w.empty()) return false;
  if (w[0].a_type != A_SYM) return w.size() > 1;  // a list; one number is a value
  std::string sel = w[0].a_w.w_sym->s_name;
  return sel == "list" || sel == "set" ||
         (!obj.cls()->find_method(sel.c_str()) && !obj.cls()->find_attr(gensym(sel.c_str())));
}

// Whether the class takes audio in: its own help text for inlet 0 says so.
// The ramp generator declares a signal inlet that only takes messages.
bool takes_audio(const tavik::Object& obj) {
  std::string help = obj.assist(1, 0);
  std::transform(help.begin(), help.end(), help.begin(), [](unsigned char c) { return std::tolower(c); });
  return help == tavik::kAssistUnchanged || help.find("signal") != std::string::npos;
}

// A dynamics class: one with a threshold ("thresh", "cthresh", "hithresh"...),
// whose difference of input and output level is what it does.
bool is_dynamics(const tavik::Object& obj) { return !attributes_ending(obj, "thresh").empty(); }

int run(const Options& o) {
  tavik::Host& host = tavik::Host::get();
  std::optional<Source> in, key;
  if (!o.in.empty()) in.emplace(o.in, "input");
  double sr = o.sr > 0 ? o.sr : in ? in->sr() : 48000.0;
  // Resampling is not this tool's job: a different --sr would only relabel the audio.
  if (in && o.sr > 0 && o.sr != in->sr())
    fail("--sr " + fmt(o.sr, 0) + " differs from the input's " + fmt(in->sr(), 0) + " Hz; resample the file first");
  if (!o.key.empty()) {
    key.emplace(o.key, "key");
    if (key->sr() != sr)
      fail("the key \"" + o.key + "\" is at " + fmt(key->sr(), 0) + " Hz, the input at " + fmt(sr, 0) +
           " Hz; resample the key first");
  }
  std::optional<OutFormat> out_format, save_format;
  const int in_format = in ? in->format() : 0;
  if (!o.out.empty()) out_format = format_for(o.out, o.type, o.bits, in_format);
  if (!o.save_input.empty()) save_format = format_for(o.save_input, o.type, o.bits, in_format);

  // The picture's file is opened now, so that a target it cannot write
  // stops the run before it starts.
  std::optional<ReplacingFile> plot_file;
  if (!o.plot.empty()) plot_file.emplace().open(o.plot);

  bool errors = false;
  Progress progress(isatty(STDERR_FILENO) && !o.quiet, in ? static_cast<double>(in->frames()) / sr : o.seconds);
  // The first frame of the vector being processed, or of the next one between
  // vectors; -1 before DSP starts.
  int64_t frame = -1;
  host.on_event([&](const standin::Event& e) {
    using K = standin::Event::Kind;
    progress.clear();
    if (e.kind == K::outlet_message) {
      if (o.quiet) return;
      std::string text = e.selector->s_name;
      if (!e.atoms.empty()) text += " " + tavik::atoms_text(e.atoms);
      std::string at = frame >= 0 ? "[" + stamp(static_cast<uint64_t>(frame), sr) + "] " : "";
      print(at + "outlet " + std::to_string(e.outlet) + ": " + text + "\n");
    } else if (e.kind == K::attr_clipped) {
      std::fprintf(stderr, "%s: %s\n", e.cls_name.c_str(), e.text.c_str());
    } else if (e.kind == K::attr_word) {
      errors = true;
      std::fprintf(stderr, "error: %s: %s\n", e.cls_name.c_str(), e.text.c_str());
    } else if (e.kind <= K::object_error) {
      bool err = e.kind == K::error || e.kind == K::object_error;
      errors |= err;
      std::fprintf(stderr, "%s%s\n", err ? "error: " : "", tavik::Host::console_text(e).c_str());
    }
  });
  // The listener sees the locals above; it must not outlive them.
  struct Unlisten {
    ~Unlisten() { tavik::Host::get().on_event(nullptr); }
  } unlisten;
  std::optional<Sink> out, saved;
  // A stream already carries part of the run: say so, instead of claiming
  // that nothing went anywhere.
  auto unwritten = [&]() -> std::string {
    for (auto* sink : {&out, &saved})
      if (*sink && (*sink)->wrote_in_place())
        return "no file written; the audio sent to " +
               ((*sink)->path() == "-" ? std::string("stdout") : "\"" + (*sink)->path() + "\"") + " stops short";
    return "nothing written";
  };
  auto check = [&](const std::string& what) {
    if (!errors || o.keep_going) return;
    if (frame < 0) fail(what + " gave an error; nothing was processed (--keep-going runs anyway)");
    fail(what + " gave an error at " + stamp(static_cast<uint64_t>(frame), sr) +
         "; stopped, " + unwritten() + " (--keep-going runs on)");
  };

  std::string err;
  auto obj = tavik::Object::create(o.box, &err);
  host.pump();
  if (!obj) fail(err);
  for (auto& e : box_errors(*obj, o.box)) {
    errors = true;
    say("error: " + e);
  }
  check("the box text");
  auto send = [&](const std::string& m) {
    if (std::string e = message_error(*obj, m); !e.empty()) {
      errors = true;
      progress.clear();
      say("error: " + e);
    } else if (!obj->send(m)) {
      errors = true;
      say("message \"" + m + "\" was refused");
    }
  };
  for (auto& m : o.sends) send(m);
  host.pump();
  check("a --send message");
  if (sr != 48000)
    for (auto& m : o.sends)
      if (times_counted_on_arrival(*obj, m)) {
        say("note: --send messages reach " + obj->class_name() +
            " before the audio starts, where it counts their times in samples at the creation rate of 48000 Hz, "
            "not at this run's " + fmt(sr, 0) + " Hz; send them with --at 0 to have them counted at the run's rate");
        break;
      }

  bool mc = (obj->as<t_pxobject>()->z_misc & Z_MC_INLETS) != 0;
  long nin = obj->instance()->nsignals;
  if (nin == 0) fail("\"" + obj->class_name() + "\" has no signal inlet to process");
  if (key && nin < 2) fail("\"" + obj->class_name() + "\" has no key inlet");
  int in_chans = in ? in->chans() : o.chans > 0 ? o.chans : mc ? 2 : 1;
  if (!mc && in_chans > 1)
    say("warning: " + obj->class_name() + " takes one signal; only channel 1 of " + std::to_string(in_chans) +
        " is processed");
  if (key && !mc && key->chans() > 1)
    say("warning: " + obj->class_name() + " takes a one-signal key; only channel 1 of the key's " +
        std::to_string(key->chans()) + " is used");
  if (nin > 1) warn_about_key(*obj, key.has_value(), o.ats);

  std::vector<long> chans(static_cast<size_t>(nin), 0);
  chans[0] = mc ? in_chans : 1;
  if (key) chans[1] = mc ? key->chans() : 1;
  obj->dsp_start(sr, o.vs, chans);
  const int used_in = static_cast<int>(obj->in_chans(0));
  const int used_key = key ? static_cast<int>(obj->in_chans(1)) : 0;
  // Every signal outlet goes into the one output, each outlet's channels together.
  std::vector<int> outlet_chans;
  for (int k = 0; obj->out_chans(k) > 0; ++k) outlet_chans.push_back(static_cast<int>(obj->out_chans(k)));
  if (outlet_chans.empty()) fail("\"" + obj->class_name() + "\" has no signal outlet");
  int out_chans = 0;
  for (int c : outlet_chans) out_chans += c;

  uint64_t known = in ? in->frames() : static_cast<uint64_t>(o.seconds * sr);
  if (out_format) out.emplace(o.out, *out_format, out_chans, sr, known);
  if (save_format) saved.emplace(o.save_input, *save_format, used_in, sr, known);

  const size_t vs = static_cast<size_t>(o.vs);
  std::optional<tavik::TestSignal> gen;
  size_t gen_left = 0;
  if (!in) {
    gen.emplace(in_chans, sr);
    gen_left = static_cast<size_t>(o.seconds * sr);
  }
  std::vector<double> in_block(vs * static_cast<size_t>(in_chans)), key_block, used_block(vs * used_in),
      out_block(vs * static_cast<size_t>(out_chans));
  if (key) key_block.resize(vs * static_cast<size_t>(key->chans()));
  // A class that takes no audio in has no input levels to show.
  const size_t level_in = takes_audio(*obj) ? static_cast<size_t>(used_in) : 0;
  Levels levels(level_in, static_cast<size_t>(out_chans), static_cast<size_t>(outlet_chans[0]), sr);
  std::optional<LevelTrace> trace;
  if (plot_file) trace.emplace(level_in, static_cast<size_t>(out_chans), static_cast<size_t>(outlet_chans[0]), sr, known);
  NonFinite nf_in, nf_key, nf_out;

  size_t pos = 0, next_at = 0;
  frame = 0;
  for (;;) {
    size_t n;
    if (in) n = in->read(in_block);
    else {
      n = std::min(vs, gen_left);
      gen->fill(std::span(in_block).first(n * static_cast<size_t>(in_chans)));
      gen_left -= n;
    }
    if (stop_requested()) throw Failure{"interrupted; " + unwritten(), 130};
    if (n == 0) break;
    frame = static_cast<int64_t>(pos);
    for (; next_at < o.ats.size() && o.ats[next_at].at <= static_cast<double>(pos) / sr; ++next_at) {
      send(o.ats[next_at].msg);
      if (trace) trace->mark(static_cast<double>(pos) / sr, o.ats[next_at].msg);
    }
    check("an --at message");
    size_t kn = 0;
    if (key) {
      bool was_on = !key->ended();
      kn = key->read(std::span(key_block).first(n * static_cast<size_t>(key->chans())));
      if (was_on && kn < n && key->shortfall().empty()) {
        progress.clear();
        say("the key ended at " + fmt(static_cast<double>(pos + kn) / sr, 3) + " s; silence from there on");
      }
      nf_key.add(std::span(key_block).first(kn * static_cast<size_t>(key->chans())), static_cast<size_t>(key->chans()), pos);
    }
    for (int c = 0; c < used_in; ++c) {
      double* dst = obj->in(0, c);
      for (size_t s = 0; s < vs; ++s) dst[s] = s < n ? in_block[s * in_chans + c] : 0.0;
    }
    for (int c = 0; c < used_key; ++c) {
      double* dst = obj->in(1, c);
      for (size_t s = 0; s < vs; ++s) dst[s] = s < kn ? key_block[s * key->chans() + c] : 0.0;
    }
    obj->run();
    for (int k = 0, base = 0; k < static_cast<int>(outlet_chans.size()); base += outlet_chans[k++])
      for (int c = 0; c < outlet_chans[k]; ++c) {
        const double* src = obj->out(k, c);
        for (size_t s = 0; s < n; ++s) out_block[s * out_chans + base + c] = src[s];
      }
    for (int c = 0; c < used_in; ++c)
      for (size_t s = 0; s < n; ++s) used_block[s * used_in + c] = in_block[s * in_chans + c];
    std::span<double> out_now = std::span(out_block).first(n * out_chans), in_now = std::span(used_block).first(n * used_in);
    nf_in.add(in_now, static_cast<size_t>(used_in), pos);
    // Non-finite output that no non-finite input came before is the object's own.
    const bool had_bad_out = nf_out.count() > 0;
    nf_out.add(out_now, static_cast<size_t>(out_chans), pos);
    if (!had_bad_out && nf_out.count() > 0) {
      uint64_t cause = std::min(nf_in.count() ? nf_in.first_frame : UINT64_MAX, nf_key.count() ? nf_key.first_frame : UINT64_MAX);
      if (nf_out.first_frame < cause) {
        errors = true;
        progress.clear();
        say("error: the output holds non-finite samples from " + stamp(nf_out.first_frame, sr) + ", ch " +
            std::to_string(nf_out.first_chan) + ", where the input was finite");
      }
    }
    if (out) out->clip(out_now);
    std::span<const double> in_levels = in_now.first(level_in ? in_now.size() : 0);
    levels.add(in_levels, out_now, n);
    if (trace) trace->add(in_levels, out_now, n);
    if (saved) saved->clip(in_now);
    if (out) out->write(out_now);
    if (saved) saved->write(in_now);
    frame = static_cast<int64_t>(pos + n);  // what arrives now is handled before the next vector
    host.pump();
    // Events are shown as they happen; kept, they would grow with the length of the run.
    host.clear_log();
    obj->clear_box_colors();
    check("the object");
    pos += n;
    progress.at(static_cast<double>(pos) / sr);
  }
  progress.clear();
  if (pos == 0 && (!in || in->shortfall().empty())) fail("the input \"" + o.in + "\" holds no audio");
  for (; next_at < o.ats.size(); ++next_at)
    say("warning: --at " + fmt(o.ats[next_at].at, 3) + " '" + o.ats[next_at].msg + "' is past the end (" +
        fmt(static_cast<double>(pos) / sr, 3) + " s) and was not sent");
  if (key && !key->ended()) {
    std::vector<double> probe(static_cast<size_t>(key->chans()));
    if (key->read(probe) > 0) say("the key is longer than the input; the rest of it is unused");
  }
  for (auto* src : {&in, &key})
    if (*src && !(*src)->shortfall().empty()) {
      errors = true;
      say((*src)->shortfall());
    }
  for (auto* sink : {&out, &saved})
    if (*sink && !(*sink)->overflow_text(sr).empty()) {
      errors = true;
      say("error: " + (*sink)->overflow_text(sr));
    }
  if (errors && !o.keep_going) fail(unwritten() + " (--keep-going writes what was processed)");
  for (auto [what, nf] : {std::pair{"input", &nf_in}, {"key", &nf_key}, {"output", &nf_out}})
    if (nf->count()) say(std::string("warning: the ") + what + " holds " + nf->text(sr));
  for (auto* sink : {&out, &saved})
    if (*sink && !(*sink)->clipped_text().empty()) say((*sink)->clipped_text());

  for (auto& line : levels.lines()) print(line + "\n");
  if (plot_file) plot_file->write(svg(*trace, o.box, is_dynamics(*obj)));
  if (outlet_chans.size() > 1) {
    std::string layout;
    for (size_t k = 0, first = 1; k < outlet_chans.size(); first += static_cast<size_t>(outlet_chans[k++])) {
      size_t last = first + static_cast<size_t>(outlet_chans[k]) - 1;
      layout += (k ? ", " : "") + std::string(first == last ? "ch " : "ch ") + std::to_string(first) +
                (first == last ? "" : "-" + std::to_string(last)) + " outlet " + std::to_string(k);
    }
    print("out channels: " + layout + "\n");
  }
  for (auto [sink, path, ch] : {std::tuple{&out, &o.out, out_chans}, std::tuple{&saved, &o.save_input, used_in}})
    if (*sink) {
      (*sink)->commit();
      print(pf("wrote %s (%d channel%s, %zu frames at %.0f Hz)\n", path->c_str(), ch, ch == 1 ? "" : "s", pos, sr));
    }
  if (plot_file) {
    plot_file->commit();
    print("wrote " + o.plot + " (levels over time)\n");
  }
  obj.reset();
  if (errors) say("finished, but the run was not clean (see above)");
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parse(argc, argv);
    if (o.version) {
      print("tavik-host (tavik) " + package_version() + ", commit " + TAVIK_COMMIT + "\n");
      return 0;
    }
    if (o.list) {
      for (auto& name : tavik::Host::get().available()) print(name + "\n");
      return 0;
    }
    if (!o.info.empty()) return info(o.info);
    if (o.box.empty()) usage_error(std::string("no box text\n") + kUsage);
    if ((!o.out.empty() && is_stdout(o.out)) || (!o.save_input.empty() && is_stdout(o.save_input))) g_text = stderr;
    install_signal_handlers();
    return run(o);
  } catch (const Failure& f) {
    say(f.why);
    return f.code;
  }
}
