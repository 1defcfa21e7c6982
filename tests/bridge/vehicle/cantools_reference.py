#!/usr/bin/env python3
"""Our DBC reader and decoder against cantools, over a folder of DBC files.

cantools_reference.py PROBE [CORPUS_DIR [CANTOOLS_DIR]] [--seed N] [--random N] [--all-read]

CORPUS_DIR holds DBC files, CANTOOLS_DIR the cantools package (and what it
needs) to import; either may come from VELMAR_DBC_CORPUS and
VELMAR_CANTOOLS_PATH instead. Exit 77 (the test is skipped) where either is
missing: they are not part of this tree.

For every file both read (cantools with strict=False), every message gets an
all-zero, an all-ones and random frames of its length, and for each value
that selects something on each multiplexor's path the frames with that
multiplexor (and those above it) forced to it, and one value that selects
nothing. Every signal cantools gives is compared with ours (relative 1e-9,
NaN equal to NaN), and ours must give none it does not. Where a multiplexor
reads a value that selects nothing, cantools refuses the whole frame; we
yield what lies outside it, so the reference then decodes the signals of
each node whose multiplexors select it, with cantools' own node decoder.
Exit 0 when no value is unlike (and, with --all-read, every file cantools
reads is read too); 1 otherwise (the first differences are printed, and
each file only one of the two reads).
"""
import math
import os
import random
import re
import subprocess
import sys


def args():
    rest = [a for a in sys.argv[1:]]
    opts = {"--seed": 1, "--random": 20}
    all_read = "--all-read" in rest
    rest = [a for a in rest if a != "--all-read"]
    plain = []
    while rest:
        a = rest.pop(0)
        if a in opts:
            opts[a] = int(rest.pop(0))
        else:
            plain.append(a)
    if not plain:
        print(__doc__)
        sys.exit(2)
    probe = plain[0]
    corpus = plain[1] if len(plain) > 1 else os.environ.get("VELMAR_DBC_CORPUS", "")
    pylib = plain[2] if len(plain) > 2 else os.environ.get("VELMAR_CANTOOLS_PATH", "")
    return probe, corpus, pylib, opts["--seed"], opts["--random"], all_read


def bits_of(signal):
    """The message bits of a signal, most significant first, DBC numbering."""
    if signal.byte_order == "little_endian":
        return [signal.start + i for i in range(signal.length)][::-1]
    bits, pos = [], signal.start
    for _ in range(signal.length):
        bits.append(pos)
        pos = pos - 1 if pos % 8 else pos + 15
    return bits


def force(data, signal, value):
    raw = value & ((1 << signal.length) - 1)
    for k, bit in enumerate(bits_of(signal)):
        byte, b = divmod(bit, 8)
        if byte >= len(data):
            return
        if (raw >> (signal.length - 1 - k)) & 1:
            data[byte] |= 1 << b
        else:
            data[byte] &= ~(1 << b)


def settings(node, msg, above=()):
    """Each path of multiplexor values down the codec tree, as a list of
    (signal, value), and for each multiplexor one value selecting nothing."""
    out = []
    for name, children in node["multiplexers"].items():
        sig = msg.get_signal_by_name(name)
        ids = sorted(children)
        for v in ids:
            path = list(above) + [(sig, v)]
            out.append(path)
            out.extend(settings(children[v], msg, path))
        free = next((v for v in range(0, 1 << min(sig.length, 16)) if v not in children), None)
        if free is not None:
            out.append(list(above) + [(sig, free)])
    return out


def reference(msg, data, utils):
    """cantools' values for `data`, what a multiplexor selects nothing under
    left out, with cantools' own node decoding."""
    try:
        return msg.decode(data, decode_choices=False), False
    except Exception as e:  # a multiplexor value without signals
        if "multiplexer id" not in str(e):
            raise
    got = {}

    def walk(node):
        got.update(utils.decode_data(data, msg.length, node["signals"], node["formats"], False, True, False, True))
        for name, children in node["multiplexers"].items():
            mux = int(got[name])
            if mux in children:
                walk(children[mux])

    walk(msg._codecs)
    return got, True


def close(ours, theirs):
    theirs = float(theirs)
    if math.isnan(theirs) or math.isnan(ours):
        return math.isnan(theirs) and math.isnan(ours)
    if math.isinf(theirs) or math.isinf(ours):
        return ours == theirs
    return abs(ours - theirs) <= 1e-9 * max(abs(ours), abs(theirs)) or ours == theirs


def main():
    probe, corpus, pylib, seed, randoms, all_read = args()
    if not corpus or not os.path.isdir(corpus) or not pylib or not os.path.isdir(pylib):
        print("skipped: no DBC folder and cantools to check against (give them, or set VELMAR_DBC_CORPUS and "
              "VELMAR_CANTOOLS_PATH)")
        return 77
    sys.path.insert(0, pylib)
    try:
        import cantools
        from cantools.database import utils
    except ImportError as e:
        print(f"skipped: cannot import cantools from {pylib} ({e})")
        return 77
    import logging
    logging.disable(logging.CRITICAL)
    rng = random.Random(seed)
    files = sorted(f for f in os.listdir(corpus) if f.lower().endswith(".dbc"))
    both = theirs_only = ours_only = neither = 0
    compared = unlike = refused_frames = undecodable = left_out = 0
    mux_files = mux_unlike = 0
    shown = 0
    for name in files:
        path = os.path.join(corpus, name)
        try:
            db = cantools.database.load_file(path, strict=False)
            # The order of the file, which our probe numbers by (cantools
            # decodes with its signals sorted by start bit).
            in_file = cantools.database.load_file(path, strict=False, sort_signals=None)
            theirs_ok = True
        except Exception:
            theirs_ok = False
        run_ok = subprocess.run([probe, "--by-position", path], input="", capture_output=True, text=True)
        ours_ok = run_ok.returncode == 0
        if not ours_ok and not theirs_ok:
            neither += 1
            continue
        if not theirs_ok:
            ours_only += 1
            print(f"{name}: read by us, refused by cantools")
            continue
        if not ours_ok:
            theirs_only += 1
            print(f"{name}: read by cantools, refused by us: {run_ok.stderr.strip()}")
            continue
        both += 1
        # Messages our reader left out with a warning (a length no bus
        # carries, a signal that does not fit): compared with nothing.
        ours_left_out = set(re.findall(r"; message (\S+) left out", run_ok.stderr))
        sent, expected = [], []
        multiplexed = False
        for msg in db.messages:
            if msg.is_container or msg.length > 64:
                continue
            if msg.name in ours_left_out:
                left_out += 1
                print(f"{name}: {msg.name}: left out by us with a warning")
                continue
            multiplexed |= bool(msg._codecs["multiplexers"])
            frames = [bytearray(msg.length), bytearray(b"\xff" * msg.length)]
            frames += [bytearray(rng.randrange(256) for _ in range(msg.length)) for _ in range(randoms)]
            for path_values in settings(msg._codecs, msg)[:400]:
                for base in (bytearray(msg.length), bytearray(b"\xff" * msg.length),
                             bytearray(rng.randrange(256) for _ in range(msg.length))):
                    for sig, v in path_values:
                        force(base, sig, v)
                    frames.append(base)
            unsorted = in_file.get_message_by_frame_id(msg.frame_id) if not msg.is_extended_frame else next(
                m for m in in_file.messages if m.frame_id == msg.frame_id and m.is_extended_frame)
            positions = {s.name: i for i, s in enumerate(unsorted.signals)}
            try:
                results = [reference(msg, bytes(data), utils) for data in frames]
            except Exception as e:  # a signal that does not fit: cantools decodes no frame that selects it
                undecodable += 1
                print(f"{name}: {msg.name}: cantools cannot decode all its frames ({e}); left out")
                continue
            for data, (values, refused) in zip(frames, results):
                refused_frames += refused
                sent.append(f"{msg.frame_id:X} {1 if msg.is_extended_frame else 0} {bytes(data).hex() or '-'}")
                expected.append((msg, {positions[k]: v for k, v in values.items()}))
        run = subprocess.run([probe, "--by-position", path], input="\n".join(sent) + "\n", capture_output=True,
                             text=True)
        lines = run.stdout.split("\n")
        file_unlike = 0
        for i, (msg, want) in enumerate(expected):
            got = {}
            for item in lines[i].split() if i < len(lines) else []:
                k, v = item.split("=")
                got[int(k)] = float(v)
            for k in set(want) | set(got):
                compared += 1
                if k in want and k in got and close(got[k], want[k]):
                    continue
                file_unlike += 1
                if shown < 20:
                    shown += 1
                    print(f"{name}: {msg.name}.{k} frame {sent[i]}: "
                          f"ours {got.get(k, 'none')} cantools {want.get(k, 'none')}")
        unlike += file_unlike
        if multiplexed:
            mux_files += 1
            mux_unlike += file_unlike
    print(f"{len(files)} files: {both} read by both, {theirs_only} by cantools only, {ours_only} by us only, "
          f"{neither} by neither; {compared} values compared, {unlike} unlike; {mux_files} files with "
          f"multiplexing, {mux_unlike} values unlike in them; {refused_frames} frames cantools refuses as a whole "
          f"(a multiplexor value selecting nothing) decoded node by node; {undecodable} messages left out where "
          f"cantools cannot decode all their frames; {left_out} messages we left out with a warning")
    return 1 if unlike or (all_read and theirs_only) else 0


if __name__ == "__main__":
    sys.exit(main())
