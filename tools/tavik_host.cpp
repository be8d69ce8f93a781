// tavik-host: loads an external, builds it from box text in a patcher with an
// open view, and processes audio through it, as the host would.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/harness.h"
#include "tools/test_signal.h"

namespace {

const char* kUsage =
    "usage: tavik-host [options] 'BOX TEXT'\n"
    "  --in FILE        input audio (all channels form one multichannel cord)\n"
    "  --key FILE       audio for the key inlet\n"
    "  --out FILE       output audio (64-bit float WAV unless the extension says otherwise)\n"
    "  --sr HZ          sample rate (default: the input's, else 48000)\n"
    "  --vs N           vector size (default 64)\n"
    "  --chans N        channels of the generated input when there is no --in (default 2)\n"
    "  --seconds S      length of the generated input (default 4)\n"
    "  --send 'MSG'     message sent before DSP starts (repeatable)\n"
    "  --at SECONDS 'MSG'  message sent during processing (repeatable)\n"
    "  --list           the classes that can be loaded\n";

struct Timed {
  double at;
  std::string msg;
};

struct Options {
  std::string in, key, out, box;
  double sr = 0;
  long vs = 64;
  int chans = 2;
  double seconds = 4;
  std::vector<std::string> sends;
  std::vector<Timed> ats;
  bool list = false;
};

[[noreturn]] void fail(const std::string& why, int code = 2) {
  std::fprintf(stderr, "tavik-host: %s\n", why.c_str());
  std::exit(code);
}

double number(const std::string& opt, const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (!end || *end || !std::isfinite(v)) fail(opt + " needs a number, not \"" + text + "\"");
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](int k = 1) -> const char* {
      if (i + k >= argc) fail(a + " needs a value");
      return argv[i + k];
    };
    if (a == "--in") o.in = value(), ++i;
    else if (a == "--key") o.key = value(), ++i;
    else if (a == "--out") o.out = value(), ++i;
    else if (a == "--sr") o.sr = number(a, value()), ++i;
    else if (a == "--vs") o.vs = static_cast<long>(number(a, value())), ++i;
    else if (a == "--chans") o.chans = static_cast<int>(number(a, value())), ++i;
    else if (a == "--seconds") o.seconds = number(a, value()), ++i;
    else if (a == "--send") o.sends.push_back(value()), ++i;
    else if (a == "--at") o.ats.push_back({number(a, value()), value(2)}), i += 2;
    else if (a == "--list") o.list = true;
    else if (a == "--help" || a == "-h") std::fputs(kUsage, stdout), std::exit(0);
    else if (a.rfind("--", 0) == 0) fail("unknown option " + a + "\n" + kUsage);
    else if (o.box.empty()) o.box = a;
    else fail("one box text only; quote it: 'class args...'");
  }
  if (o.sr < 0 || (o.sr > 0 && (o.sr < 1000 || o.sr > 768000))) fail("--sr must be between 1000 and 768000");
  if (o.vs < 1 || o.vs > 8192) fail("--vs must be between 1 and 8192");
  if (o.chans < 1 || o.chans > 256) fail("--chans must be between 1 and 256");
  if (o.seconds <= 0 || o.seconds > 3600) fail("--seconds must be above 0 and at most 3600");
  std::stable_sort(o.ats.begin(), o.ats.end(), [](auto& x, auto& y) { return x.at < y.at; });
  return o;
}

struct Audio {
  double sr = 0;
  std::vector<std::vector<double>> chans;
  size_t frames() const { return chans.empty() ? 0 : chans[0].size(); }
};

Audio read_audio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) fail("cannot read \"" + path + "\": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 256 || info.frames < 0) {
    sf_close(f);
    fail("\"" + path + "\" has an unsupported channel count");
  }
  Audio a;
  a.sr = info.samplerate;
  std::vector<double> inter(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_readf_double(f, inter.data(), info.frames);
  sf_close(f);
  a.chans.assign(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(got)));
  for (sf_count_t i = 0; i < got; ++i)
    for (int c = 0; c < info.channels; ++c) a.chans[c][i] = inter[static_cast<size_t>(i) * info.channels + c];
  return a;
}

void write_audio(const std::string& path, const Audio& a) {
  std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.'));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  SF_INFO info{};
  info.samplerate = static_cast<int>(a.sr);
  info.channels = static_cast<int>(a.chans.size());
  if (ext == ".aif" || ext == ".aiff") info.format = SF_FORMAT_AIFF | SF_FORMAT_DOUBLE;
  else if (ext == ".flac") info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  else info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) fail("cannot write \"" + path + "\": " + sf_strerror(nullptr));
  size_t n = a.frames();
  std::vector<double> inter(n * a.chans.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < a.chans.size(); ++c) inter[i * a.chans.size() + c] = a.chans[c][i];
  sf_writef_double(f, inter.data(), static_cast<sf_count_t>(n));
  sf_close(f);
}

double db(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

void summary(const char* what, const std::vector<std::vector<double>>& chans) {
  for (size_t c = 0; c < chans.size(); ++c) {
    double peak = 0, sum = 0;
    for (double v : chans[c]) {
      peak = std::max(peak, std::fabs(v));
      sum += v * v;
    }
    double rms = chans[c].empty() ? 0 : std::sqrt(sum / static_cast<double>(chans[c].size()));
    std::printf("%s ch %zu: peak %.2f dBFS, rms %.2f dBFS\n", what, c + 1, db(peak), db(rms));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  tavik::Host& host = tavik::Host::get();
  if (o.list) {
    for (auto& name : host.available()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (o.box.empty()) fail(std::string("no box text\n") + kUsage);

  double clock = -1;  // seconds of audio processed; -1 before DSP starts
  host.on_event([&](const standin::Event& e) {
    if (e.kind == standin::Event::outlet_message) {
      std::string text = e.selector->s_name;
      if (!e.atoms.empty()) text += " " + tavik::atoms_text(e.atoms);
      if (clock >= 0) std::printf("[%.3f s] ", clock);
      std::printf("outlet %d: %s\n", e.outlet, text.c_str());
    } else if (e.kind <= standin::Event::object_error) {
      bool err = e.kind == standin::Event::error || e.kind == standin::Event::object_error;
      std::printf("%s%s\n", err ? "error: " : "", tavik::Host::console_text(e).c_str());
    }
  });

  Audio in, key;
  if (!o.in.empty()) in = read_audio(o.in);
  if (!o.key.empty()) key = read_audio(o.key);

  std::string err;
  auto obj = tavik::Object::create(o.box, &err);
  host.pump();
  if (!obj) fail(err);
  double sr = o.sr > 0 ? o.sr : in.sr > 0 ? in.sr : 48000.0;
  if (o.in.empty()) {
    in.sr = sr;
    in.chans = tavik::test_signal(o.chans, sr, o.seconds);
  }
  size_t frames = in.frames();

  for (auto& m : o.sends)
    if (!obj->send(m)) fail("message \"" + m + "\" was refused", 1);
  host.pump();

  bool mc = (obj->as<t_pxobject>()->z_misc & Z_MC_INLETS) != 0;
  long nin = obj->instance()->nsignals;
  if (nin == 0) fail("\"" + obj->class_name() + "\" has no signal inlet to process");
  std::vector<long> chans(static_cast<size_t>(nin), 0);
  chans[0] = mc ? static_cast<long>(in.chans.size()) : 1;
  if (nin > 1 && !key.chans.empty()) chans[1] = mc ? static_cast<long>(key.chans.size()) : 1;
  if (!key.chans.empty() && nin < 2) fail("\"" + obj->class_name() + "\" has no key inlet");
  obj->dsp_start(sr, o.vs, chans);
  clock = 0;

  std::vector<std::vector<double>> out(static_cast<size_t>(obj->out_chans(0)), std::vector<double>(frames));
  size_t next_at = 0;
  for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(o.vs)) {
    clock = static_cast<double>(pos) / sr;
    while (next_at < o.ats.size() && o.ats[next_at].at <= clock) {
      if (!obj->send(o.ats[next_at].msg)) fail("message \"" + o.ats[next_at].msg + "\" was refused", 1);
      ++next_at;
    }
    for (int inlet = 0; inlet < nin && inlet < 2; ++inlet) {
      const Audio& src = inlet == 0 ? in : key;
      for (long c = 0; c < obj->in_chans(inlet); ++c) {
        double* dst = obj->in(inlet, static_cast<int>(c));
        for (long s = 0; s < o.vs; ++s) {
          size_t at = pos + static_cast<size_t>(s);
          dst[s] = static_cast<size_t>(c) < src.chans.size() && at < src.chans[c].size() ? src.chans[c][at] : 0.0;
        }
      }
    }
    obj->run();
    for (size_t c = 0; c < out.size(); ++c) {
      const double* src = obj->out(0, static_cast<int>(c));
      for (long s = 0; s < o.vs && pos + static_cast<size_t>(s) < frames; ++s) out[c][pos + s] = src[s];
    }
    host.pump();
  }
  clock = -1;

  std::vector<std::vector<double>> used_in(in.chans.begin(), in.chans.begin() + (mc ? in.chans.size() : 1));
  summary("in ", used_in);
  summary("out", out);
  if (!o.out.empty()) {
    write_audio(o.out, Audio{sr, out});
    std::printf("wrote %s (%zu channels, %zu frames at %.0f Hz)\n", o.out.c_str(), out.size(), frames, sr);
  }
  obj.reset();
  return 0;
}
