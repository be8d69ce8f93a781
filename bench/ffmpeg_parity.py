#!/usr/bin/env python3
"""mcs.ky.comp~ beside ffmpeg's acompressor, per sample and channel, in one run.

    bench/ffmpeg_parity.py [--cpu N] [--rounds R] [--seconds S] [TAVIK_BENCH]

Settings on both sides: threshold -30 dB, ratio 4, attack 5 ms, release 120 ms,
one channel, and 8 channels linked, 48 kHz, doubles throughout.

What each figure includes:
  tavik   the benchmark mcs.ky.comp~/compressing/N (N = 1, 8): the perform
          routine on one 64-sample vector of N channels through the stand-in's
          call, as the host's audio thread makes it; 1e9 / items_per_second.
  ffmpeg  the filter's per-frame work: the CPU time of a run through
          acompressor minus that of the same run through anull (reading the
          WAV, framing, the filter graph and the null output), divided by
          frames x N. The WAV parser hands the filter 64-frame packets, the
          same vector as ours. The CPU time is user plus system time from
          ffmpeg's `bench:` line: the kernel splits a run's time between the
          two by sampling at its tick, so in runs of about 100 ms the user time
          alone wanders twice as far as the sum (tens of ms against about
          ten), and whatever the filter costs the kernel belongs to it anyway.
          ffmpeg prints milliseconds: with 60 s of input one is about
          0.04 ns, about 1 % of the eight-channel figure. With 20 s the
          eight-channel difference is some 25 ms, and its figure read 10-18 %
          lower than with 60 or 120 s, which agree with each other.

detection=peak and link=maximum: our compressor follows the peak of each
channel and takes the largest, so ffmpeg is set to do the same (its defaults
are RMS detection and the average of the channels).

Doubles: the input is pcm_f64le and the output is encoded as pcm_f64le too
(the null muxer's default, pcm_s16le, would put a converter after the filter).
With `-v verbose` ffmpeg shows the graph's input as `samplefmt:dbl` and inserts
no `auto_aresample` filter, so acompressor takes and gives doubles untouched;
the script runs that check once on every run and says so if it fails.

Both sides run pinned to one core, in rounds whose order is shuffled, and each
side's figure is its minimum over the rounds: the machine may be shared and
the least disturbed run is the one closest to the cost. The figures are a
measurement, not a gate: the exit code is 0 once they are printed, 2 when
ffmpeg or the benchmark binary is missing.
"""
import argparse
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 48000
# Channel counts measured, each with the channel layout its input gets.
LAYOUTS = {1: "mono", 8: "7.1"}
SETTINGS = ("threshold -30 dB, ratio 4, attack 5 ms, release 120 ms, 1 channel and 8 channels linked "
            "(peak, largest), 48 kHz")
# acompressor's threshold is a linear level; "-30dB" reads as 10^(-30/20) (its
# output is bit for bit the one with threshold=0.031622776601683794).
ACOMPRESSOR = "acompressor=threshold=-30dB:ratio=4:attack=5:release=120:detection=peak:link=maximum"


def busy_exprs(chans):
    # Per channel a sine of its own pitch and a little noise under a slow swell
    # of its own rate: the 0.1 s RMS stays between about -24 and -6 dBFS, so
    # the compressor works all the time and its gain keeps moving.
    return "|".join(
        f"(0.1+0.9*(0.5+0.5*sin(2*PI*{0.3 + 0.07 * c:.2f}*t+{c})))"
        f"*(0.75*sin(2*PI*{220 + 37 * c}*t)+0.15*(2*random({c})-1))"
        for c in range(chans))


def write_input(ffmpeg, path, seconds, chans):
    subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                    "-i", f"aevalsrc=exprs={busy_exprs(chans)}:s={RATE}:d={seconds}:c={LAYOUTS[chans]}",
                    "-c:a", "pcm_f64le", path], check=True)


def wav_frames(path, chans):
    """Frames in a 64-bit float WAV of chans channels; raises if it is not one."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
        size = os.fstat(f.fileno()).st_size
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt = 12, b""
    while pos + 8 <= len(data):
        tag, n = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            fmt = data[pos + 8:pos + 8 + n]
        elif tag == b"data" and len(fmt) >= 16:
            code, n_chans, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt)
            # 3 is IEEE float; the extensible form (0xFFFE) names it in the
            # first two bytes of its sub-format.
            if code == 0xFFFE and len(fmt) >= 26:
                code = struct.unpack_from("<H", fmt, 24)[0]
            if (code, n_chans, rate, bits) != (3, chans, RATE, 64):
                raise ValueError(f"{path}: {n_chans} ch, {rate} Hz, {bits} bit, format {code:#x}")
            return min(n, size - pos - 8) // align
        pos += 8 + n + (n & 1)
    raise ValueError(f"{path}: no data chunk")


def check_doubles(ffmpeg, path):
    log = subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-v", "verbose", "-t", "0.1", "-i", path,
                          "-af", ACOMPRESSOR, "-c:a", "pcm_f64le", "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    return "samplefmt:dbl" in log and "auto_aresample" not in log


def ffmpeg_cpu_time(ffmpeg, cpu, path, af):
    out = subprocess.run(["taskset", "-c", str(cpu), ffmpeg, "-nostdin", "-hide_banner", "-nostats",
                          "-v", "info", "-benchmark", "-i", path, "-af", af,
                          "-c:a", "pcm_f64le", "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    m = re.search(r"bench: utime=([0-9.]+)s stime=([0-9.]+)s", out)
    if not m:
        raise RuntimeError(f"ffmpeg -af {af}: no 'bench: utime= stime=' line")
    return float(m.group(1)) + float(m.group(2))


def tavik_ns(binary, cpu, chans):
    name = f"^mcs.ky.comp~/compressing/{chans}$"
    out = subprocess.run(["taskset", "-c", str(cpu), binary, f"--benchmark_filter={name}",
                          "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         capture_output=True, text=True, check=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if "items_per_second" in b]
    if not runs:
        raise RuntimeError(f"{binary}: no result for {name}")
    return 1e9 / runs[0]["items_per_second"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("bench", nargs="?", default="build-release/bench/tavik_bench",
                    help="the Release benchmark binary (default %(default)s)")
    ap.add_argument("--cpu", type=int, default=7, help="core both sides run on (default %(default)s)")
    ap.add_argument("--rounds", type=int, default=7, help="rounds of the three runs (default %(default)s)")
    ap.add_argument("--seconds", type=float, default=60,
                    help="length of the 8-channel input; the others have as many samples (default %(default)s)")
    args = ap.parse_args()

    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        print("ffmpeg_parity: no ffmpeg on PATH (./tavik bench installs it)", file=sys.stderr)
        return 2
    if not os.access(args.bench, os.X_OK):
        print(f"ffmpeg_parity: no benchmark binary at {args.bench} (./tavik bench builds it)", file=sys.stderr)
        return 2
    if args.cpu not in os.sched_getaffinity(0):
        print(f"ffmpeg_parity: core {args.cpu} is not available here (--cpu)", file=sys.stderr)
        return 2

    with tempfile.TemporaryDirectory(prefix="tavik-parity-") as tmp:
        wavs, frames, runs = {}, {}, {}
        for chans in LAYOUTS:
            wav = wavs[chans] = os.path.join(tmp, f"in{chans}.wav")
            # The same samples at every count: ffmpeg's times come in whole ms.
            write_input(ffmpeg, wav, args.seconds * max(LAYOUTS) / chans, chans)
            frames[chans] = wav_frames(wav, chans)
            if not check_doubles(ffmpeg, wav):
                print(f"ffmpeg_parity: warning: ffmpeg converts around acompressor at {chans} channels; "
                      "its figure includes that", file=sys.stderr)
            runs[("acompressor", chans)] = lambda wav=wav: ffmpeg_cpu_time(ffmpeg, args.cpu, wav, ACOMPRESSOR)
            runs[("anull", chans)] = lambda wav=wav: ffmpeg_cpu_time(ffmpeg, args.cpu, wav, "anull")
            runs[("tavik", chans)] = lambda chans=chans: tavik_ns(args.bench, args.cpu, chans)
        best = {}
        for _ in range(args.rounds):
            order = list(runs)
            random.shuffle(order)
            for key in order:
                v = runs[key]()
                best[key] = min(best.get(key, v), v)

    print(f"settings: {SETTINGS}; {args.seconds:g} s of 8-channel input, core {args.cpu}, minimum of {args.rounds} rounds")
    print(f"{'':40} ns per sample and channel")
    for chans in LAYOUTS:
        ffmpeg_ns = (best[("acompressor", chans)] - best[("anull", chans)]) * 1e9 / (frames[chans] * chans)
        tavik = best[("tavik", chans)]
        print(f"{f'tavik  mcs.ky.comp~/compressing/{chans}':40} {tavik:8.2f}")
        print(f"{f'ffmpeg acompressor minus anull, {chans} ch':40} {ffmpeg_ns:8.2f}"
              f"   (CPU time {best[('acompressor', chans)]:.3f} s - {best[('anull', chans)]:.3f} s)")
        ratio = f"{tavik / ffmpeg_ns:8.2f}" if ffmpeg_ns > 0 else "     n/a (ffmpeg's difference is not above zero)"
        print(f"{f'tavik / ffmpeg, {chans} ch':40} {ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
