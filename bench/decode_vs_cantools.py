#!/usr/bin/env python3
"""can-frame-player decode --profile beside cantools decoding the same log
into the same CSV, timed side by side.

  decode_vs_cantools.py PLAYER PROFILE LOG [--repeat N] [--rounds R]
                        [--cantools DIR]

PLAYER is can-frame-player, PROFILE a vehicle profile, LOG a candump log
(--repeat: N copies of it one after the other, the sample drive of 4230
frames 237 times making a million), DIR a folder holding the cantools
package and what it imports (else $VELMAR_CANTOOLS_PATH); cantools imports
python-can, so run it with a Python that has it (Debian's python3-can).
The reference reads the log line by line, decodes each frame of a message
the profile maps with cantools (choices off), keeps the newest value of
every column, as decode does, and writes a row per such frame. Each side
runs R times (3 unless given); the medians of the wall times and their
ratio are printed, and whether both CSVs hold the same values (to 1e-9,
relative) is checked once. Exit 0 when they agree, 1 when they do not, 77
when cantools cannot be imported.
"""
import csv
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROLES = ("steering", "palstance", "throttle", "brake")


def profile_columns(path):
    """The profile's DBC and its Message.Signal columns, in decode's order."""
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                settings[key] = value
    columns = [settings[r] for r in ROLES if r in settings]
    columns += [c.strip() for c in settings.get("record", "").split(",") if c.strip()]
    dbc = os.path.join(os.path.dirname(path), settings["dbc"])
    return dbc, columns


def reference(cantools, profile, log, out):
    dbc_path, columns = profile_columns(profile)
    db = cantools.database.load_file(dbc_path, strict=False)
    by_id = {}
    for i, column in enumerate(columns):
        message, signal = column.split(".", 1)
        m = db.get_message_by_name(message)
        key = (m.frame_id, m.is_extended_frame)
        by_id.setdefault(key, (m, []))[1].append((i, signal))
    values = [""] * len(columns)
    # candump: "(time) iface ID#DATA", CAN FD "ID##FDATA" (F: its flags).
    frame = re.compile(r"^\((\d+\.\d+)\) \S+ ([0-9A-Fa-f]+)(?:#|##[0-9A-Fa-f])([0-9A-Fa-f]*)$")
    with open(log, encoding="ascii") as f, open(out, "w", encoding="ascii") as o:
        o.write("time,id," + ",".join(columns) + "\n")
        for line in f:
            match = frame.match(line.rstrip("\n"))
            if not match:
                continue
            stamp, ident, data = match.groups()
            key = (int(ident, 16), len(ident) == 8)
            entry = by_id.get(key)
            if entry is None:
                continue
            m, wanted = entry
            try:
                decoded = m.decode(bytes.fromhex(data), decode_choices=False, scaling=True)
            except Exception:
                continue
            for i, signal in wanted:
                if signal in decoded:
                    values[i] = "%.15g" % decoded[signal]
            o.write(f"{stamp},0x{key[0]:X},{','.join(values)}\n")


def same(a, b):
    with open(a, encoding="ascii") as fa, open(b, encoding="ascii") as fb:
        ra, rb = list(csv.reader(fa)), list(csv.reader(fb))
    if len(ra) != len(rb) or ra[0] != rb[0]:
        return False
    for x, y in zip(ra[1:], rb[1:]):
        for p, q in zip(x[2:], y[2:]):
            if p == q:
                continue
            if not p or not q or abs(float(p) - float(q)) > 1e-9 * max(1.0, abs(float(q))):
                return False
    return True


def main():
    import argparse
    parser = argparse.ArgumentParser(description="decode --profile beside cantools, timed")
    parser.add_argument("player")
    parser.add_argument("profile")
    parser.add_argument("log")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cantools", default=os.environ.get("VELMAR_CANTOOLS_PATH", ""))
    a = parser.parse_args()
    if not a.cantools or not os.path.isdir(a.cantools):
        print("skipped: no cantools to compare with (give --cantools DIR or set VELMAR_CANTOOLS_PATH)")
        return 77
    sys.path.insert(0, a.cantools)
    try:
        import cantools
    except ImportError as e:
        print(f"skipped: cannot import cantools from {a.cantools} ({e})")
        return 77
    import logging
    logging.disable(logging.CRITICAL)
    with tempfile.TemporaryDirectory() as tmp:
        log = a.log
        if a.repeat > 1:
            log = os.path.join(tmp, "repeated.log")
            with open(a.log, "rb") as f:
                text = f.read()
            with open(log, "wb") as o:
                for _ in range(a.repeat):
                    o.write(text)
        ours_csv, theirs_csv = os.path.join(tmp, "ours.csv"), os.path.join(tmp, "theirs.csv")
        ours, theirs = [], []
        for _ in range(a.rounds):
            start = time.perf_counter()
            subprocess.run([a.player, "decode", "--profile", a.profile, log, "--out", ours_csv], check=True,
                           stdout=subprocess.DEVNULL)
            ours.append(time.perf_counter() - start)
            start = time.perf_counter()
            reference(cantools, a.profile, log, theirs_csv)
            theirs.append(time.perf_counter() - start)
        agree = same(ours_csv, theirs_csv)
        with open(log, encoding="ascii") as f:
            frames = sum(1 for _ in f)
    o, t = statistics.median(ours), statistics.median(theirs)
    print(f"{frames} frames, {a.rounds} rounds: decode --profile {o:.2f} s (range {min(ours):.2f}-{max(ours):.2f}), "
          f"cantools {t:.2f} s (range {min(theirs):.2f}-{max(theirs):.2f}): {t / o:.1f}x; "
          f"the CSVs {'agree' if agree else 'DIFFER'}")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
