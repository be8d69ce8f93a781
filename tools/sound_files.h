// The runner's sound files: inputs read front to back (files and pipes),
// outputs written to an unnamed file beside their target and linked over it
// when complete, or straight to a stream, and the signal handling that keeps a
// stopped run from leaving a partial file.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// Ctrl-C, kill and hang-up stop the run between vectors (stop_requested());
// every signal the runner can catch removes the temporary outputs at once.
// A closed stdout and a file-size limit become failed writes, not deaths.
void install_signal_handlers();
bool stop_requested();

// Refuses (exit 2) any two of the named files that are one file: the same
// device and inode, or the same path once symlinks are followed.
void refuse_same_files(const std::vector<std::pair<std::string, std::string>>& option_and_path);

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// A sound file or stream read front to back; "-" is stdin.
class Source {
 public:
  Source(const std::string& path, const char* role);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  uint64_t frames() const { return frames_; }  // the header's count; 0 when it gives none
  int chans() const { return chans_; }
  int format() const { return format_; }  // libsndfile's SF_FORMAT_* of the file
  double sr() const { return sr_; }
  const std::string& path() const { return path_; }
  bool ended() const { return ended_; }
  uint64_t delivered() const { return delivered_; }
  // Once ended: "premature end of ..." when fewer frames came than the header
  // promised, or the stream broke off; empty when the input was whole.
  const std::string& shortfall() const { return shortfall_; }

  // Fills whole frames from the front of out; returns how many. Zero at the end.
  size_t read(std::span<double> out);

 private:
  struct Stream;
  void open_stream(int fd);
  std::string path_;
  std::unique_ptr<Stream> stream_;  // a FLAC pipe, read through a replayed head
  SndfilePtr file_;
  int chans_ = 0, format_ = 0;
  double sr_ = 0;
  uint64_t frames_ = 0, delivered_ = 0;
  bool ended_ = false;
  std::string shortfall_;
};

struct OutFormat {
  int format;           // for libsndfile; a WAV's samples go out as little-endian RAW
  bool wav;             // the runner writes the WAV header itself
  bool integer;         // cannot hold samples beyond full scale
  int bytes;            // per sample
  uint64_t max_bytes;   // of sample data; 0 for no limit
};

// "-" for stdin or stdout.
inline bool is_dash(const std::string& path) { return path == "-"; }
// Whether a path names what stdout is (also "-").
bool is_stdout(const std::string& path);

// --type names the format of a file whose name tells none: a usage error
// unless it is a format the runner writes, and where no file written takes it
// and a name says another.
void check_type(const std::string& type, const std::vector<std::string>& written);

// From the extension, else --type, and --bits; without --bits the input's sample
// format (input_format, 0 for generated input) where the format holds it, else
// the format's own default. A usage error when the format is unknown, cannot
// hold the bits asked, or cannot be written to the stream the path names.
OutFormat format_for(const std::string& path, const std::string& type, const std::string& bits, int input_format);

// A file written beside its target and put in its place only when complete:
// unnamed until then where the file system allows, so that even a run killed
// outright leaves nothing, else a hidden file that the signal handlers remove.
// Written through a symlink to the file it names; a replaced file keeps its
// mode; a target the user may not write is refused (renaming over a
// read-only file would bypass its protection). Failures are "cannot write".
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // All of text, at the file's end.
  void write(const std::string& text);
  // Closes the file and puts it in the target's place.
  void commit();
  void discard();

 private:
  std::string path_, real_, tmp_;
  int fd_ = -1;
  bool unnamed_ = false;  // fd_ is an O_TMPFILE, linked into place on commit
  int slot_ = -1;         // of a named temporary, for the signal handlers
};

// An output written through a ReplacingFile, put over the target only when
// every frame is written, so a failed or killed run leaves no partial file
// and an existing target stays as it was. stdout ("-"), a device or a named
// pipe is written in place.
class Sink {
 public:
  // frames: the length when known beforehand, else 0.
  Sink(const std::string& path, const OutFormat& f, int chans, double sr, uint64_t frames);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Brings a block to what the file will hold: in integer formats, samples
  // beyond full scale are clipped (and counted) and NaN becomes 0; in 32-bit
  // float, samples beyond its range become infinite (and are counted).
  void clip(std::span<double> frames);
  void write(std::span<const double> frames);
  void commit();
  const std::string& path() const { return path_; }
  // Whether audio already went to a stream or device that keeps it (stdout,
  // a pipe), so that a run that stops now leaves a reader with part of it.
  bool wrote_in_place() const { return in_place_ && bytes_ > 0; }
  // "clipped samples in ...: ch 1 N, ch 2 M" when any were, else "".
  std::string clipped_text() const;
  // Why the file cannot hold what it was given (samples beyond 32-bit
  // float's range), or "".
  std::string overflow_text(double sr) const;

 private:
  struct Out;
  void discard();
  std::string path_;
  OutFormat fmt_;
  ReplacingFile target_;  // a file's; stdout, a device or a pipe is written where it is
  int fd_ = -1;
  bool in_place_ = false;
  std::unique_ptr<Out> out_;  // a WAV, or a FLAC stream, written through the runner's own I/O
  SndfilePtr file_;
  int chans_ = 1, sr_ = 0;
  uint64_t bytes_ = 0, seen_ = 0;
  std::vector<uint64_t> clipped_, overflowed_;
  uint64_t first_overflow_ = 0;
};

}  // namespace runner
