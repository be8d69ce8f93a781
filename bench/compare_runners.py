#!/usr/bin/env python3
"""Every dynamics class through two builds of the runner, output compared byte for byte.

    bench/compare_runners.py NEW_TAVIK_HOST OLD_TAVIK_HOST [--jobs J]

For a change that must keep every output bit (a faster engine, a new lane
build): each class at 1, 2, 8 and 16 channels (one-signal classes at one),
vector sizes 64 and 100, four settings each (plain; working; lookahead; with
the meter on, or a second working setting where the class has no meter), a
setter 0.7 s in, under TAVIK_LANES=two, avx2, avx512 and TAVIK_POW=scalar.
The outputs are 64-bit float .w64, which carry no peak chunk: equal audio is
equal bytes. Prints the runs that differ or fail; exit code 1 if any.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

COMP = {"plain": "", "working": "@thresh -30 @ratio 4 @attack 5 @release 120",
        "lookahead": "@thresh -30 @ratio 4 @lookahead 1 @mode 1", "metered": "@thresh -24 @ratio 6 @meter 1 @mode 3"}
LIM = {"plain": "", "working": "@thresh -20", "lookahead": "@thresh -20 @lookahead 1 @mode 1",
       "metered": "@thresh -12 @meter 1 @mode 2"}
ECOMP = {"plain": "", "working": "@ethresh -30 @eratio 2 @cthresh -30 @cratio 4 @ehold 3",
         "lookahead": "@ethresh -25 @eratio 0.5 @cthresh -20 @cratio 8 @lookahead 1 @emode 1 @cmode 2",
         "metered": "@ethresh -30 @eratio 2 @cthresh -30 @cratio 4 @meter 1 @emode 3 @cmode 1"}
LEVELER = {"plain": "", "working": "@lothresh -40 @hithresh -20",
           "lookahead": "@lothresh -30 @hithresh -30 @lookahead 1 @lomode 2",
           "modes": "@lothresh -50 @hithresh -10 @himode 3"}
GATE = {"plain": "", "working": "@thresh -30 @hold 5", "hard": "@thresh -20 @hold 0 @mode 2",
        "metered": "@thresh -25 @meter 1 @mode 1"}
EGATE = {"plain": "", "working": "@thresh -20 @ratio 2 @hold 3", "downward": "@thresh -30 @ratio 0.5 @hold 0 @mode 3",
         "metered": "@thresh -25 @ratio 1.5 @meter 1 @mode 1"}
# class, settings, the setter sent while running, multichannel
CLASSES = [("mcs.ky.comp~", COMP, "thresh -40", True), ("ky.comp~", COMP, "thresh -40", False),
           ("mcs.ky.komp~", COMP, "thresh -40", True), ("mcs.ky.lim~", LIM, "thresh -6", True),
           ("ky.lim~", LIM, "thresh -6", False), ("mcs.ky.ecomp~", ECOMP, "cthresh -40", True),
           ("ky.ecomp~", ECOMP, "cthresh -40", False), ("mcs.ky.leveler~", LEVELER, "hithresh -40", True),
           ("mcs.ky.gate~", GATE, "thresh -15", True), ("ky.gate~", GATE, "thresh -15", False),
           ("mcs.ky.egate~", EGATE, "ratio 0.3", True), ("ky.egate~", EGATE, "ratio 0.3", False)]
ENVS = [{"TAVIK_LANES": "two"}, {"TAVIK_LANES": "avx2"}, {"TAVIK_LANES": "avx512"}, {"TAVIK_POW": "scalar"}]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("new")
    ap.add_argument("old")
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    runs = [(cls, ch, vs, name, box, setter, env)
            for cls, settings, setter, multi in CLASSES for ch in ([1, 2, 8, 16] if multi else [1])
            for vs in (64, 100) for name, box in settings.items() for env in ENVS]

    def run(r, tmp):
        cls, ch, vs, name, box, setter, env = r
        what = f"{cls} {ch} ch, vector {vs}, {name}, {env}"
        outs = []
        for i, exe in enumerate((args.new, args.old)):
            path = os.path.join(tmp, f"{abs(hash(what))}_{i}.w64")
            cmd = [exe, "-q", "--seconds", "1.5", "--vs", str(vs), "--chans", str(ch), "--at", "0.7", setter,
                   "--out", path, f"{cls} {box}".strip()]
            p = subprocess.run(cmd, env={**os.environ, **env}, capture_output=True, text=True)
            if p.returncode != 0:
                return f"failed: {what}: {p.stderr.strip()}"
            with open(path, "rb") as f:
                outs.append(f.read())
            os.remove(path)
        return None if outs[0] == outs[1] else f"differs: {what}"

    with tempfile.TemporaryDirectory(prefix="tavik-compare-") as tmp:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            bad = [m for m in ex.map(lambda r: run(r, tmp), runs) if m]
    for m in bad:
        print(m)
    print(f"{len(runs)} runs compared, {len(bad)} differ or failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
