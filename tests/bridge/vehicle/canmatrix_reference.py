#!/usr/bin/env python3
"""Our DBC decoder against canmatrix, an independent one.

canmatrix_reference.py PROBE WORKDIR [SEED] [FRAMES]

Writes a random DBC (both byte orders at random start bits, signed and
unsigned, 1 to 64 bits, floats, extended identifiers, CAN FD lengths, simple
multiplexing), loads it with canmatrix, decodes random frames with both and
compares every value. Exit 0: all agree; 1: they differ (the first
differences are printed); 77: canmatrix is missing (the test is skipped).
"""
import math
import os
import random
import subprocess
import sys

try:
    import canmatrix.formats
except ImportError as e:
    print(f"skipped: canmatrix is missing ({e}); tools/install-deps.sh test installs python3-canmatrix")
    sys.exit(77)

FD_LENGTHS = [12, 16, 20, 24, 32, 48, 64]
FACTORS = ["1", "0.5", "0.1", "0.01", "2", "0.125", "0.001", "3.5"]
OFFSETS = ["0", "-40", "100.5", "-1000", "0.25"]


def bit_range(start, length, big_endian):
    """The message bits a signal covers, in DBC's numbering."""
    if not big_endian:
        return list(range(start, start + length))
    bits, pos = [], start
    for _ in range(length):
        bits.append(pos)
        pos = pos - 1 if pos % 8 else pos + 15
    return bits


def random_signal(rng, name, size, used, mux=""):
    """A signal that fits in `size` bytes and overlaps no bit in `used`; a
    multiplexor ("M") is an unsigned integer of 2 to 8 bits."""
    for _ in range(200):
        kind = rng.random()
        if mux == "M":
            length, value_type = rng.randrange(2, 9), 0
        elif kind < 0.08 and size >= 4:
            length, value_type = 32, 1
        elif kind < 0.14 and size >= 8:
            length, value_type = 64, 2
        else:
            length, value_type = rng.choice([1, 1, 2, 3, 7, 8, 8, 12, 16, 16, 20, 24, 31, 32, 33, 48, 63, 64]), 0
        if length > size * 8:
            continue
        big = rng.random() < 0.5
        start = rng.randrange(size * 8)
        bits = bit_range(start, length, big)
        if max(bits) >= size * 8 or any(b in used for b in bits):
            continue
        used.update(bits)
        plain = value_type != 0 or mux == "M"
        signed = value_type != 0 or (mux != "M" and rng.random() < 0.5)
        factor = "1" if plain else rng.choice(FACTORS)
        offset = "0" if plain else rng.choice(OFFSETS)
        line = (f' SG_ {name}{" " + mux if mux else ""} : {start}|{length}@{0 if big else 1}{"-" if signed else "+"}'
                f' ({factor},{offset}) [0|0] "u" Vector__XXX')
        return line, value_type
    return None, 0


def write_dbc(rng, path, count):
    lines = ['VERSION ""', "", "NS_ :", "\tCM_", "\tBA_DEF_", "", "BS_:", "", "BU_: Vector__XXX", ""]
    valtypes, messages, ids = [], [], set()
    while len(messages) < count:
        extended = rng.random() < 0.4
        ident = rng.randrange(0x20000000 if extended else 0x800)
        if (ident, extended) in ids:
            continue
        ids.add((ident, extended))
        size = rng.choice(list(range(1, 9)) * 2 + FD_LENGTHS)
        name = f"Msg{len(messages)}"
        raw_id = ident | 0x80000000 if extended else ident
        lines.append(f"BO_ {raw_id} {name}: {size} Vector__XXX")
        used = set()
        signals = []
        if rng.random() < 0.25 and size >= 2:
            mux_line, _ = random_signal(rng, "Page", size, used, "M")
            if mux_line:
                lines.append(mux_line)
                # Each page's signals may share bits with other pages'.
                page_used = set(used)
                for page in range(3):
                    page_bits = set(page_used)
                    for k in range(rng.randrange(1, 3)):
                        line, vt = random_signal(rng, f"P{page}S{k}", size, page_bits, f"m{page}")
                        if line:
                            lines.append(line)
                            signals.append(f"P{page}S{k}")
                            if vt:
                                valtypes.append(f"SIG_VALTYPE_ {raw_id} P{page}S{k} : {vt};")
                used = page_used
        for k in range(rng.randrange(1, 6)):
            line, vt = random_signal(rng, f"S{k}", size, used)
            if line:
                lines.append(line)
                if vt:
                    valtypes.append(f"SIG_VALTYPE_ {raw_id} S{k} : {vt};")
        messages.append((name, ident, extended, size))
        lines.append("")
    lines += valtypes
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return messages


def close(ours, theirs):
    if math.isnan(theirs) or math.isnan(ours):
        return math.isnan(theirs) and math.isnan(ours)
    if math.isinf(theirs) or math.isinf(ours):
        return ours == theirs
    # canmatrix computes in decimal, we in binary doubles: a few ulps apart.
    return abs(ours - theirs) <= 1e-12 * (abs(theirs) + 1)


def main():
    probe, workdir = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    frames = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
    rng = random.Random(seed)
    os.makedirs(workdir, exist_ok=True)
    path = os.path.join(workdir, f"random-{seed}.dbc")
    messages = write_dbc(rng, path, 40)
    db = canmatrix.formats.loadp(path)[""]
    by_name = {f.name: f for f in db.frames}

    sent, expected = [], []
    for _ in range(frames):
        name, ident, extended, size = rng.choice(messages)
        data = bytes(rng.randrange(256) for _ in range(size))
        if rng.random() < 0.3:  # small values, so that pages 0..2 come up
            data = bytes([rng.randrange(4)]) * size if rng.random() < 0.5 else data
        frame = by_name[name]
        want = {}
        for sig, decoded in frame.decode(bytearray(data)).items():
            value = decoded.phys_value
            want[f"{name}.{sig}"] = float(value)
        sent.append(f"{ident:X} {1 if extended else 0} {data.hex() or '-'}")
        expected.append(want)

    run = subprocess.run([probe, path], input="\n".join(sent) + "\n", capture_output=True, text=True)
    if run.returncode != 0:
        print(f"dbc-probe failed ({run.returncode}): {run.stderr.strip()}")
        return 1
    got_lines = run.stdout.split("\n")
    faults = 0
    values = 0
    for i, want in enumerate(expected):
        got = {}
        for item in got_lines[i].split():
            key, value = item.split("=")
            got[key] = float(value)
        values += len(want)
        if set(got) != set(want):
            faults += 1
            if faults <= 10:
                print(f"frame {sent[i]}: signals differ: ours {sorted(got)} canmatrix {sorted(want)}")
            continue
        for key, value in want.items():
            if not close(got[key], value):
                faults += 1
                if faults <= 10:
                    print(f"frame {sent[i]}: {key} ours {got[key]!r} canmatrix {value!r}")
    print(f"{frames} frames, {values} values of {path}: {faults} differences")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
