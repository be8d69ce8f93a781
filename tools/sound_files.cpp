#include "tools/sound_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tools/runner_common.h"

namespace runner {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- signals

namespace {

// The temporary outputs, in a form a signal handler may read: fixed buffers,
// a flag set after the name is written and cleared before it is reused.
constexpr int kSlots = 4;
char g_tmp[kSlots][4096];
volatile std::sig_atomic_t g_used[kSlots];
volatile std::sig_atomic_t g_stop = 0;

void remove_temporaries() {
  for (int k = 0; k < kSlots; ++k)
    if (g_used[k]) unlink(g_tmp[k]);
}

int hold_temporary(const std::string& path) {
  for (int k = 0; k < kSlots; ++k)
    if (!g_used[k] && path.size() < sizeof g_tmp[k]) {
      std::memcpy(g_tmp[k], path.c_str(), path.size() + 1);
      g_used[k] = 1;
      return k;
    }
  return -1;
}

void release_temporary(int slot) {
  if (slot >= 0) g_used[slot] = 0;
}

// A stop asked for by the user: the run ends between vectors and says so; a
// second one does not wait.
extern "C" void on_stop(int sig) {
  remove_temporaries();
  if (g_stop) {
    std::signal(sig, SIG_DFL);
    raise(sig);
  }
  g_stop = 1;
}

// Any other deadly signal (a crash, an alarm, a user signal): the process
// dies of it as it would have, without leaving the temporary behind.
extern "C" void on_fatal(int sig) {
  remove_temporaries();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_signal_handlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read from a stalled pipe returns, so a stop is seen.
  sa.sa_handler = on_stop;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSYS})
    sigaction(sig, &sa, nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer build leaves the crash signals to the sanitizer: its report
  // is the point of the build, and its leak check at exit stops the threads
  // with signals of its own.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigaction(sig, &sa, nullptr);
#endif
  // A closed stdout and a file-size limit come back as failed writes, which
  // the runner handles where they happen.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool stop_requested() { return g_stop != 0; }

// ---------------------------------------------------------------- names

namespace {

// The file a path names once every symlink on the way is followed, whether
// or not it exists yet.
std::string resolve(const std::string& path) {
  std::error_code ec;
  fs::path cur = fs::absolute(path, ec);
  for (int hops = 0; hops < 40 && fs::is_symlink(cur, ec); ++hops) {
    fs::path to = fs::read_symlink(cur, ec);
    if (ec) break;
    cur = to.is_absolute() ? to : cur.parent_path() / to;
  }
  fs::path dir = fs::weakly_canonical(cur.parent_path(), ec);
  return ((ec ? cur.parent_path() : dir) / cur.filename()).lexically_normal().string();
}

}  // namespace

void refuse_same_files(const std::vector<std::pair<std::string, std::string>>& named) {
  struct Id {
    bool exists;
    struct stat st;
    std::string real;
  };
  std::vector<Id> ids;
  for (auto& [opt, path] : named) {
    Id id{};
    id.exists = stat(path.c_str(), &id.st) == 0;
    id.real = resolve(path);
    ids.push_back(id);
  }
  for (size_t a = 0; a < ids.size(); ++a)
    for (size_t b = a + 1; b < ids.size(); ++b) {
      bool same = (ids[a].exists && ids[b].exists && ids[a].st.st_dev == ids[b].st.st_dev &&
                   ids[a].st.st_ino == ids[b].st.st_ino) ||
                  ids[a].real == ids[b].real;
      if (same)
        usage_error(named[a].first + " and " + named[b].first + " name the same file (\"" + named[a].second +
                    "\" and \"" + named[b].second + "\")");
    }
}

// ---------------------------------------------------------------- reading

namespace {

int bytes_per_sample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// libsndfile trims a header's data size to what the file holds and notes the
// trim in its log as "SIZE (should be SMALLER)"; the difference is what was lost.
// A size of all ones is a writer's "unknown", not a promise.
uint64_t promised_frames(SNDFILE* f, const SF_INFO& info) {
  const int frame_bytes = bytes_per_sample(info.format) * info.channels;
  if (frame_bytes == 0) return 0;
  std::vector<char> log(1 << 15);
  sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  std::string text(log.data());
  for (size_t at = text.find("(should be "); at != std::string::npos; at = text.find("(should be ", at + 1)) {
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    size_t colon = text.find(':', line);
    if (colon == std::string::npos || colon > at) continue;
    unsigned long long said = 0, held = 0;
    if (std::sscanf(text.c_str() + colon + 1, "%llu", &said) != 1 ||
        std::sscanf(text.c_str() + at, "(should be %llu", &held) != 1)
      continue;
    if (said <= held || said >= 0xFFFFFFFFull - 8) continue;
    uint64_t lost = (said - held) / static_cast<uint64_t>(frame_bytes);
    return lost ? static_cast<uint64_t>(info.frames) + lost : 0;
  }
  return 0;
}

// A stream header that counts its bytes in 32 bits and says all ones means
// "length unknown"; libsndfile then reports that as a frame count.
bool unknown_length(const SF_INFO& info) {
  if (info.frames <= 0 || info.frames >= (sf_count_t{1} << 48)) return true;
  int major = info.format & SF_FORMAT_TYPEMASK;
  int frame_bytes = bytes_per_sample(info.format) * info.channels;
  if (frame_bytes == 0 || (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF && major != SF_FORMAT_AU)) return false;
  return static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(frame_bytes) >= 0xFFFFFFFFull - frame_bytes;
}

size_t read_fully(int fd, char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, dst + got, n - got);
    if (r < 0 && errno == EINTR && !g_stop) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A WAV written to a pipe often carries a data size of 0, since its writer
// could not go back to fill it in; libsndfile reads no audio after that. Such
// a size becomes the "unknown" all ones, which libsndfile reads to the end.
void mark_unknown_wav_length(std::string& head, int fd) {
  if (head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return;
  size_t at = 12;
  while (head.size() < (1u << 16)) {
    if (head.size() < at + 8) {
      size_t had = head.size();
      head.resize(at + 8);
      head.resize(had + read_fully(fd, head.data() + had, at + 8 - had));
      if (head.size() < at + 8) return;
    }
    uint32_t size = le32(head, at + 4);
    if (head.compare(at, 4, "data") == 0) {
      if (size == 0) {
        head.replace(at + 4, 4, "\xff\xff\xff\xff");
        if (le32(head, 4) == 0) head.replace(4, 4, "\xff\xff\xff\xff");
      }
      return;
    }
    size_t next = at + 8 + size + (size & 1);
    if (next > (1u << 16)) return;
    size_t had = head.size();
    if (had < next) {
      head.resize(next);
      head.resize(had + read_fully(fd, head.data() + had, next - had));
      if (head.size() < next) return;
    }
    at = next;
  }
}

// Hands a stream to libsndfile through a pipe of its own, its head first, so
// that the bytes the runner looked at are not lost. The copying thread owns
// both ends it uses and ends when either side closes.
int relay(int from, std::string head) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);  // signals stay with the main thread
  std::thread([from, to = p[1], head = std::move(head)] {
    auto put = [to](const char* b, size_t n) {
      while (n > 0) {
        ssize_t w = ::write(to, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    };
    std::vector<char> buf(1 << 16);
    bool ok = put(head.data(), head.size());
    for (ssize_t r; ok && (r = ::read(from, buf.data(), buf.size())) != 0;) {
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      ok = put(buf.data(), static_cast<size_t>(r));
    }
    close(from);
    close(to);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return p[0];
}

}  // namespace

// libsndfile's FLAC reader goes back to the start of the stream once it has
// recognised it, which a pipe cannot do: the head of the stream is kept, and
// only forward skips are allowed past it.
struct Source::Stream {
  static constexpr size_t kHead = 1 << 16;
  int fd;
  std::string head;
  sf_count_t pos = 0, got = 0;

  sf_count_t pull(char* dst, sf_count_t n) {
    sf_count_t r = static_cast<sf_count_t>(read_fully(fd, dst, static_cast<size_t>(n)));
    for (sf_count_t k = 0; k < r && head.size() < kHead; ++k) head.push_back(dst[k]);
    got += r;
    return r;
  }
  static sf_count_t length(void*) { return -1; }
  static sf_count_t seek(sf_count_t off, int whence, void* self) {
    auto* s = static_cast<Stream*>(self);
    sf_count_t to = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->pos + off : -1;
    if (to < 0) return -1;
    if (to > s->got) {
      std::vector<char> skip(static_cast<size_t>(to - s->got));
      if (s->pull(skip.data(), to - s->got) < static_cast<sf_count_t>(skip.size())) return -1;
    } else if (to < s->got && to >= static_cast<sf_count_t>(s->head.size())) {
      return -1;
    }
    s->pos = to;
    return to;
  }
  static sf_count_t read(void* dst, sf_count_t n, void* self) {
    auto* s = static_cast<Stream*>(self);
    char* d = static_cast<char*>(dst);
    sf_count_t t = 0;
    while (t < n && s->pos < s->got && s->pos < static_cast<sf_count_t>(s->head.size()))
      d[t++] = s->head[static_cast<size_t>(s->pos++)];
    if (t < n && s->pos == s->got) {
      sf_count_t r = s->pull(d + t, n - t);
      t += r;
      s->pos += r;
    }
    return t;
  }
  static sf_count_t tell(void* self) { return static_cast<Stream*>(self)->pos; }
};

Source::Source(const std::string& path, const char* role) : path_(path) {
  int fd = is_dash(path) ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read " + std::string(role) + " \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  fstat(fd, &st);
  SF_INFO info{};
  bool seekable = S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_CUR) >= 0;
  if (seekable) {
    file_.reset(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (!file_) fail("cannot read " + std::string(role) + " \"" + path + "\": " + sf_strerror(nullptr));
  } else {
    std::string head(12, '\0');
    head.resize(read_fully(fd, head.data(), head.size()));
    if (head.compare(0, 4, "caff") == 0 || head.compare(0, 4, "OggS") == 0) {
      close(fd);
      fail("cannot read " + std::string(role) + " \"" + path + "\": it is a" +
           (head[0] == 'c' ? " CAF" : "n Ogg") +
           " stream, which libsndfile reads only from a file it can seek in; save it to a file first, "
           "or send WAV, AIFF, AU, W64 or FLAC through the pipe");
    }
    if (head.compare(0, 4, "fLaC") == 0) {
      stream_ = std::make_unique<Stream>();
      stream_->fd = fd;
      stream_->head = head;
      stream_->got = static_cast<sf_count_t>(head.size());
      SF_VIRTUAL_IO io{Stream::length, Stream::seek, Stream::read, nullptr, Stream::tell};
      file_.reset(sf_open_virtual(&io, SFM_READ, &info, stream_.get()));
    } else {
      mark_unknown_wav_length(head, fd);
      int piped = relay(fd, head);
      if (piped < 0) {
        close(fd);
        fail("cannot read " + std::string(role) + " \"" + path + "\": " + std::strerror(errno));
      }
      file_.reset(sf_open_fd(piped, SFM_READ, &info, SF_TRUE));
    }
    if (!file_) fail("cannot read " + std::string(role) + " \"" + path + "\": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.channels > kMaxChans)
    fail("\"" + path + "\" has " + std::to_string(info.channels) + " channels; at most " +
         std::to_string(kMaxChans) + " are supported");
  if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
    fail("\"" + path + "\" is at " + std::to_string(info.samplerate) + " Hz; rates from " + fmt(kMinRate, 0) +
         " to " + fmt(kMaxRate, 0) + " Hz are supported");
  chans_ = info.channels;
  format_ = info.format;
  sr_ = info.samplerate;
  if (!unknown_length(info)) frames_ = static_cast<uint64_t>(info.frames);
  if (seekable) frames_ = std::max(frames_, promised_frames(file_.get(), info));
}

Source::~Source() {
  file_.reset();
  if (stream_) close(stream_->fd);
}

size_t Source::read(std::span<double> out) {
  if (ended_) return 0;
  sf_count_t want = static_cast<sf_count_t>(out.size() / static_cast<size_t>(chans_));
  sf_count_t got = std::max<sf_count_t>(sf_readf_double(file_.get(), out.data(), want), 0);
  delivered_ += static_cast<uint64_t>(got);
  if (got < want) {
    ended_ = true;
    std::string why = sf_error(file_.get()) != SF_ERR_NO_ERROR ? sf_strerror(file_.get()) : "";
    if (frames_ && delivered_ < frames_)
      shortfall_ = "premature end of \"" + path_ + "\": " + std::to_string(delivered_) + " of " +
                   std::to_string(frames_) + " frames" + (why.empty() ? "" : " (" + why + ")");
    else if (!why.empty())
      shortfall_ = "premature end of \"" + path_ + "\" after " + std::to_string(delivered_) + " frames: " + why;
  }
  return static_cast<size_t>(got);
}

// ---------------------------------------------------------------- writing

namespace {

struct Major {
  const char* name;  // as --type and the extension give it
  int format;
  const char* shown;
};
constexpr Major kMajors[] = {
    {"wav", SF_FORMAT_WAV, "WAV"}, {"aif", SF_FORMAT_AIFF, "AIFF"}, {"aiff", SF_FORMAT_AIFF, "AIFF"},
    {"w64", SF_FORMAT_W64, "W64"}, {"au", SF_FORMAT_AU, "AU"},      {"flac", SF_FORMAT_FLAC, "FLAC"},
};

const Major* major_named(const std::string& name) {
  for (auto& m : kMajors)
    if (name == m.name) return &m;
  return nullptr;
}

// The --bits that hold an input's samples as they are; "" for a lossy input,
// which has no sample format of its own.
std::string bits_of(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM: case SF_FORMAT_GSM610: case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return "16";
    case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: return "24";
    case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: return "32";
    case SF_FORMAT_FLOAT: return "32f";
    case SF_FORMAT_DOUBLE: return "64f";
    default: return "";
  }
}

bool fd_seeks(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
}

// Whether what a path names cannot seek: a pipe, a socket, a terminal.
bool names_stream(const std::string& path) {
  if (is_dash(path)) return !fd_seeks(STDOUT_FILENO);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
  if (!S_ISCHR(st.st_mode)) return true;
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool stream = fd >= 0 && !fd_seeks(fd);
  if (fd >= 0) close(fd);
  return stream;
}

bool is_null_device(const std::string& path) {
  struct stat a {}, b {};
  return stat(path.c_str(), &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// A size field that says "unknown", as stream writers leave it.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// A WAV header for `data` bytes of samples (kUnknownSize: not known). Float
// samples get the fmt chunk's extension size and a fact chunk, which readers
// expect of every format but integer PCM.
std::string wav_header(bool is_float, int bytes, int chans, int sr, uint64_t data) {
  std::string h;
  auto u16 = [&h](uint32_t v) {
    h += static_cast<char>(v & 0xff);
    h += static_cast<char>(v >> 8 & 0xff);
  };
  auto u32 = [&u16](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  const uint32_t block = static_cast<uint32_t>(bytes * chans), fmt_size = is_float ? 18 : 16;
  const uint32_t head = 4 + 8 + fmt_size + (is_float ? 12 : 0) + 8;
  const bool known = data + head + 1 < kUnknownSize;
  const uint32_t d = known ? static_cast<uint32_t>(data) : kUnknownSize;
  h += "RIFF";
  u32(known ? head + d + (d & 1) : kUnknownSize);
  h += "WAVEfmt ";
  u32(fmt_size);
  u16(is_float ? 3 : 1);
  u16(static_cast<uint32_t>(chans));
  u32(static_cast<uint32_t>(sr));
  u32(static_cast<uint32_t>(sr) * block);
  u16(block);
  u16(static_cast<uint32_t>(bytes * 8));
  if (is_float) {
    u16(0);
    h += "fact";
    u32(4);
    u32(known ? d / block : kUnknownSize);
  }
  h += "data";
  u32(d);
  return h;
}

std::string per_channel(const std::vector<uint64_t>& counts) {
  std::string text;
  for (size_t c = 0; c < counts.size(); ++c)
    text += (c ? ", ch " : "ch ") + std::to_string(c + 1) + " " + std::to_string(counts[c]);
  return text;
}

uint64_t total(const std::vector<uint64_t>& counts) {
  uint64_t n = 0;
  for (uint64_t c : counts) n += c;
  return n;
}

// The format a file's name tells, or none.
const Major* named_format(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext.empty() ? nullptr : major_named(ext.substr(1));
}

}  // namespace

void check_type(const std::string& type, const std::vector<std::string>& written) {
  const Major* m = major_named(type);
  if (!m) usage_error("--type must be wav, aif, aiff, w64, au or flac, not " + type);
  for (auto& path : written)
    if (!path.empty() && !named_format(path)) return;  // a file that takes it
  for (auto& path : written)
    if (!path.empty() && named_format(path)->format != m->format)
      usage_error("--type " + type + " is for a file whose name tells no format; \"" + path + "\" is named " +
                  fs::path(path).extension().string());
}

bool is_stdout(const std::string& path) {
  if (is_dash(path)) return true;
  struct stat a {}, b {};
  return stat(path.c_str(), &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OutFormat format_for(const std::string& path, const std::string& type, const std::string& bits, int input_format) {
  const Major* m = named_format(path);
  if (!m && !type.empty()) m = major_named(type);
  const bool null = !is_dash(path) && is_null_device(path);
  if (!m && null) m = major_named("w64");  // nothing is kept: a format with no size limit
  if (!m && is_dash(path)) usage_error("cannot tell the format of \"-\": give --type wav, aiff, w64, au or flac");
  if (!m) usage_error("cannot tell the format of \"" + path + "\": use .wav, .aif, .aiff, .w64, .au or .flac, or --type");
  if (is_dash(path) && isatty(STDOUT_FILENO))
    usage_error("\"-\" would write audio to the terminal; send stdout to a file or a pipe");
  const bool stream = names_stream(path);
  if (stream && (m->format == SF_FORMAT_AIFF || m->format == SF_FORMAT_W64))
    usage_error(std::string("cannot write ") + m->shown + " to the stream \"" + path +
                "\": its header must give the length, and a stream cannot go back to fill it in; use --type wav, au "
                "or flac");
  const bool flac = m->format == SF_FORMAT_FLAC;
  std::string b = bits;
  if (b.empty()) {
    b = bits_of(input_format);
    if (flac && b != "16" && b != "24") b = "";
  }
  if (b.empty()) b = flac ? "24" : "64f";
  if (flac && b != "16" && b != "24") usage_error("FLAC holds 16 or 24 bits, not --bits " + b + " (\"" + path + "\")");
  // WAV and AIFF count their bytes in 32 bits; Wave64 is the way past 4 GB. A
  // stream's WAV says "length unknown" instead.
  const bool sized = (m->format == SF_FORMAT_WAV || m->format == SF_FORMAT_AIFF) && !stream && !null;
  OutFormat f{};
  f.wav = m->format == SF_FORMAT_WAV;
  f.max_bytes = sized ? 0xFFFFFFFFull - 1024 : 0;
  int sub;
  if (b == "16") sub = SF_FORMAT_PCM_16, f.integer = true, f.bytes = 2;
  else if (b == "24") sub = SF_FORMAT_PCM_24, f.integer = true, f.bytes = 3;
  else if (b == "32") sub = SF_FORMAT_PCM_32, f.integer = true, f.bytes = 4;
  else if (b == "32f") sub = SF_FORMAT_FLOAT, f.bytes = 4;
  else sub = SF_FORMAT_DOUBLE, f.bytes = 8;
  f.format = f.wav ? SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE : m->format | sub;
  return f;
}

// The runner's own output path, used for a WAV (its header, then the samples
// libsndfile encodes) and for a FLAC stream. libsndfile goes back at the end
// to rewrite a header, which a stream has already sent on: such late writes
// are dropped, and the stream keeps its "unknown" fields.
struct Sink::Out {
  int fd;
  bool stream;
  sf_count_t base = 0;          // where libsndfile's part starts, after the runner's header
  sf_count_t pos = 0, end = 0;  // in libsndfile's part
  int err = 0;                  // of a failed write

  bool put(const char* b, size_t n, sf_count_t at) {
    while (n > 0) {
      ssize_t w = stream ? ::write(fd, b, n) : ::pwrite(fd, b, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : EIO;
        return false;
      }
      b += w, at += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  static sf_count_t length(void* self) { return static_cast<Out*>(self)->end; }
  static sf_count_t seek(sf_count_t off, int whence, void* self) {
    auto* o = static_cast<Out*>(self);
    sf_count_t to = whence == SEEK_SET ? off : whence == SEEK_CUR ? o->pos + off : o->end + off;
    return to < 0 ? -1 : (o->pos = to);
  }
  static sf_count_t read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t write(const void* src, sf_count_t n, void* self) {
    auto* o = static_cast<Out*>(self);
    const char* b = static_cast<const char*>(src);
    if (!o->stream) {
      if (!o->put(b, static_cast<size_t>(n), o->base + o->pos)) return 0;
    } else {
      if (o->pos > o->end) return 0;  // a gap a stream cannot leave
      sf_count_t late = std::min(o->end - o->pos, n);
      if (!o->put(b + late, static_cast<size_t>(n - late), 0)) return 0;
    }
    o->pos += n;
    o->end = std::max(o->end, o->pos);
    return n;
  }
  static sf_count_t tell(void* self) { return static_cast<Out*>(self)->pos; }
};

Sink::Sink(const std::string& path, const OutFormat& f, int chans, double sr, uint64_t frames)
    : path_(path),
      fmt_(f),
      chans_(chans),
      sr_(static_cast<int>(sr)),
      clipped_(static_cast<size_t>(chans), 0),
      overflowed_(static_cast<size_t>(chans), 0) {
  const uint64_t data = frames * static_cast<uint64_t>(chans) * static_cast<uint64_t>(f.bytes);
  if (f.max_bytes && data > f.max_bytes) fail("\"" + path + "\" would pass this format's 4 GB limit; write .w64");
  if ((f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && chans > 8)
    fail("cannot write \"" + path + "\": FLAC holds at most 8 channels, the object gives " + std::to_string(chans) +
         "; write .wav");
  // stdout, a device or a named pipe is written where it is; a file through
  // an unnamed temporary.
  struct stat st {};
  if (is_dash(path)) fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  else if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  else target_.open(path), fd_ = target_.fd();
  if (fd_ < 0) fail("cannot write \"" + path + "\": " + std::strerror(errno));
  in_place_ = !target_.is_open() && !is_null_device(path);
  const bool stream = !fd_seeks(fd_);
  const int major = f.wav ? SF_FORMAT_WAV : f.format & SF_FORMAT_TYPEMASK;
  SF_INFO info{};
  info.samplerate = sr_;
  info.channels = chans;
  info.format = f.format;
  if (stream && major != SF_FORMAT_WAV && major != SF_FORMAT_AU && major != SF_FORMAT_FLAC) {
    discard();
    fail("cannot write \"" + path + "\": it cannot seek, which this format needs; use --type wav, au or flac");
  }
  if (f.wav || (stream && major == SF_FORMAT_FLAC)) {
    out_ = std::make_unique<Out>();
    out_->fd = fd_;
    out_->stream = stream;
    if (f.wav) {
      // A file's header is written again when its length is known. stdout
      // may already hold what came before the run.
      std::string h = wav_header(!f.integer, f.bytes, chans, sr_, frames ? data : kUnknownSize);
      const sf_count_t at = stream ? 0 : std::max<sf_count_t>(lseek(fd_, 0, SEEK_CUR), 0);
      if (!out_->put(h.data(), h.size(), at)) {
        std::string why = std::strerror(out_->err);
        discard();
        fail("cannot write \"" + path + "\": " + why);
      }
      out_->base = at + static_cast<sf_count_t>(h.size());
    }
    SF_VIRTUAL_IO io{Out::length, Out::seek, Out::read, Out::write, Out::tell};
    file_.reset(sf_open_virtual(&io, SFM_WRITE, &info, out_.get()));
  } else {
    file_.reset(sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE));
  }
  if (!file_) {
    std::string why = sf_strerror(nullptr);
    discard();
    fail("cannot write \"" + path + "\" (" + std::to_string(chans) + " channels at " + fmt(sr, 0) + " Hz): " + why);
  }
  // 1.0 itself is one step beyond the largest integer sample.
  if (f.integer) sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

Sink::~Sink() { discard(); }

void Sink::clip(std::span<double> frames) {
  const size_t ch = static_cast<size_t>(chans_);
  const uint64_t frame0 = seen_;
  seen_ += frames.size() / ch;
  if (fmt_.integer) {
    for (size_t i = 0; i < frames.size(); ++i) {
      double& v = frames[i];
      if (std::isnan(v)) v = 0.0;
      else if (v > 1.0 || v < -1.0) {
        v = v > 1.0 ? 1.0 : -1.0;
        ++clipped_[i % ch];
      }
    }
  } else if (fmt_.bytes == 4) {
    // Halfway between the largest float and the next power of two: from
    // there on, rounding to float gives infinity.
    constexpr double kFloatOverflow = 0x1.ffffffp+127;
    for (size_t i = 0; i < frames.size(); ++i) {
      double& v = frames[i];
      if (std::isfinite(v) && std::fabs(v) >= kFloatOverflow) {
        if (total(overflowed_) == 0) first_overflow_ = frame0 + i / ch;
        v = std::copysign(INFINITY, v);
        ++overflowed_[i % ch];
      }
    }
  }
}

std::string Sink::clipped_text() const {
  return total(clipped_) ? "clipped samples in \"" + path_ + "\": " + per_channel(clipped_) : "";
}

std::string Sink::overflow_text(double sr) const {
  uint64_t n = total(overflowed_);
  if (n == 0) return "";
  return "\"" + path_ + "\" cannot hold " + std::to_string(n) + " samples beyond the 32-bit float range (" +
         per_channel(overflowed_) + "; first at " + stamp(first_overflow_, sr) + "): they would be infinite";
}

void Sink::write(std::span<const double> frames) {
  sf_count_t n = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(chans_));
  bytes_ += frames.size() * static_cast<uint64_t>(fmt_.bytes);
  if (fmt_.max_bytes && bytes_ > fmt_.max_bytes) fail("\"" + path_ + "\" would pass this format's 4 GB limit; write .w64");
  sf_count_t put = sf_writef_double(file_.get(), frames.data(), n);
  if (put != n)
    fail("cannot write \"" + path_ + "\": wrote " + std::to_string(put) + " of " + std::to_string(n) +
         " frames of a block: " + (out_ && out_->err ? std::strerror(out_->err) : sf_strerror(file_.get())));
}

void Sink::commit() {
  int err = sf_close(file_.release());
  auto cannot = [&](const std::string& why) { fail("cannot write \"" + path_ + "\": " + why); };
  if (out_ && out_->err) cannot(std::strerror(out_->err));
  if (err != 0) cannot(sf_error_number(err));
  if (fmt_.wav) {
    // RIFF chunks are padded to an even length.
    const uint64_t data = static_cast<uint64_t>(out_->end);
    if ((data & 1) && !out_->put("", 1, out_->base + out_->end)) cannot(std::strerror(out_->err));
    std::string h = wav_header(!fmt_.integer, fmt_.bytes, chans_, sr_, data);
    if (!out_->stream && !out_->put(h.data(), h.size(), out_->base - static_cast<sf_count_t>(h.size())))
      cannot(std::strerror(out_->err));
    // Written at offsets: what the shell writes next to the same stdout goes after it.
    if (!out_->stream) lseek(fd_, out_->base + out_->end + static_cast<sf_count_t>(data & 1), SEEK_SET);
  }
  if (target_.is_open()) {
    fd_ = -1;
    target_.commit();
  } else if (close(std::exchange(fd_, -1)) != 0) {
    cannot(std::strerror(errno));
  }
}

void Sink::discard() {
  file_.reset();
  out_.reset();
  if (target_.is_open()) fd_ = -1;
  target_.discard();
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

namespace {

// ".NAME.SUFFIX" in the target's folder. Appended piece by piece: GCC 12
// reports a false overlap in `"." + std::string` once it is inlined here.
std::string hidden_beside(const fs::path& target, const std::string& suffix) {
  std::string name = target.parent_path().string();
  name += "/.";
  name += target.filename().string();
  name += '.';
  name += suffix;
  return name;
}

}  // namespace

void ReplacingFile::open(const std::string& path) {
  path_ = path;
  real_ = resolve(path);
  struct stat st {};
  bool exists = stat(real_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail("cannot write \"" + path + "\": it is a directory");
  if (exists && access(real_.c_str(), W_OK) != 0) fail("cannot write \"" + path + "\": " + std::strerror(errno));
  fs::path target(real_);
  // Unnamed until it is complete, where the file system allows: then even a
  // run killed outright leaves nothing behind.
  fd_ = ::open(target.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd_ >= 0;
  if (!unnamed_) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      fail("cannot write \"" + path + "\": " + std::strerror(errno));
    std::string tmpl = hidden_beside(target, "XXXXXX");
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot write \"" + path + "\": " + std::strerror(errno));
    tmp_ = name.data();
    slot_ = hold_temporary(tmp_);
  }
  if (exists) {
    fchmod(fd_, st.st_mode & 07777);
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; the mode is what matters to the user.
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

void ReplacingFile::write(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      discard();
      fail("cannot write \"" + path_ + "\": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
}

void ReplacingFile::commit() {
  auto cannot = [&](const std::string& why) { fail("cannot write \"" + path_ + "\": " + why); };
  if (unnamed_) {
    // A name to link to (the target itself cannot be replaced by a link),
    // then renamed over the target.
    fs::path target(real_);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int k = 0; tmp_.empty(); ++k) {
      std::string name = hidden_beside(target, std::to_string(getpid()) + "." + std::to_string(k));
      slot_ = hold_temporary(name);
      tmp_ = name;
      if (linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
          (errno != EEXIST && linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0))
        break;
      int e = errno;
      release_temporary(slot_);
      slot_ = -1;
      tmp_.clear();
      if (e != EEXIST || k > 1000) cannot(std::strerror(e));
    }
  }
  if (close(std::exchange(fd_, -1)) != 0) cannot(std::strerror(errno));
  if (!tmp_.empty() && std::rename(tmp_.c_str(), real_.c_str()) != 0) cannot(std::strerror(errno));
  release_temporary(slot_);
  slot_ = -1;
  tmp_.clear();
}

void ReplacingFile::discard() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (!tmp_.empty()) std::remove(tmp_.c_str());
  release_temporary(slot_);
  slot_ = -1;
  tmp_.clear();
}

}  // namespace runner
