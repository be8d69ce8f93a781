// The runner's sound files: inputs read front to back (files and pipes),
// outputs written beside their target and renamed over it when complete, and
// the signal handling that keeps a stopped run from leaving a partial file.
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

// A sound file or stream read front to back.
class Source {
 public:
  Source(const std::string& path, const char* role);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  uint64_t frames() const { return frames_; }  // the header's count; 0 when it gives none
  int chans() const { return chans_; }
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
  int chans_ = 0;
  double sr_ = 0;
  uint64_t frames_ = 0, delivered_ = 0;
  bool ended_ = false;
  std::string shortfall_;
};

struct OutFormat {
  int format;
  bool integer;         // cannot hold samples beyond full scale
  int bytes;            // per sample
  uint64_t max_bytes;   // of sample data; 0 for no limit
};

// From the extension and --bits ("" for the format's default); a usage error
// when the format cannot hold those bits.
OutFormat format_for(const std::string& path, const std::string& bits);

// An output file written to a temporary file beside the target (the file a
// symlink names) and renamed over it only when every frame is written, so a
// failed run leaves no partial file and an existing target stays as it was.
// A replaced file keeps its mode.
class Sink {
 public:
  // frames: the length when known beforehand, else 0.
  Sink(const std::string& path, const OutFormat& f, int chans, double sr, uint64_t frames);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Brings a block to what the file will hold: in integer formats, samples
  // beyond full scale are clipped (and counted) and NaN becomes 0.
  void clip(std::span<double> frames);
  void write(std::span<const double> frames);
  void commit();
  const std::string& path() const { return path_; }
  const std::vector<uint64_t>& clipped() const { return clipped_; }  // per channel

 private:
  void discard();
  std::string path_, real_, tmp_;
  OutFormat fmt_;
  SndfilePtr file_;
  int chans_ = 1;
  uint64_t bytes_ = 0;
  int slot_ = -1;  // of the temporary, for the signal handlers
  std::vector<uint64_t> clipped_;
};

}  // namespace runner
