#!/usr/bin/env python3
"""Checks what a sharded run through one of the deploy/ recipes left behind.

Every picture under PHOTOS must have its own output at OUT/<its folders>/<name>.jpg holding
its own picture: the same pixels as the reference that the same program made of that source
alone with --output (REFS/<its folders>/<name>.png), decoded by ImageMagick and by the tests'
strict PNG reader. The shard reports must place each source in the shard the documented rule
gives it (FNV-1a 64 of the path's bytes modulo N), never call a source "up to date" on the
strength of an output that is not its own, and end with a summary whose exit status and
counts match what happened; the exit statuses the engine saw must be those too.

Paths in the reports are the ones the engine saw (inside a container, /data/in/...), so the
caller says where PHOTOS and OUT were seen.
"""
import argparse
import base64
import json
import os
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def shard_of(path_bytes, count):
    h = 14695981039346656037
    for b in path_bytes:
        h ^= b
        h = (h * 1099511628211) % (1 << 64)
    return h % count


def field(line, key):
    """A path from a report line as bytes (base64 when the program gave it)."""
    if line.get(key + "_base64") is not None:
        return base64.b64decode(line[key + "_base64"])
    value = line.get(key)
    return None if value is None else value.encode()


def output_for(rel):
    stem, _ = os.path.splitext(rel)
    return stem + b".jpg"


def same_pixels(a, b):
    r = subprocess.run(["compare", "-metric", "AE", b"png:" + a, b"png:" + b, "null:"],
                       capture_output=True)
    return r.returncode == 0 and r.stderr.strip() == b"0", r.stderr.decode(errors="replace")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--photos", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--reports", help="the folder of SHARD.jsonl (default: OUT/reports)")
    p.add_argument("--seen-photos", required=True)
    p.add_argument("--seen-out", required=True)
    p.add_argument("--refs", required=True)
    p.add_argument("--shards", type=int, required=True)
    p.add_argument("--strict", required=True, help="the strict PNG reader's program")
    p.add_argument("--failing", action="append", default=[],
                   help="a source (relative to PHOTOS) that cannot be marked")
    p.add_argument("--status", action="append", default=[],
                   help="SHARD=STATUS: the exit status the engine reported for a shard")
    p.add_argument("--extra", action="append", default=[],
                   help="a file or folder the recipe keeps in OUT beside the outputs")
    a = p.parse_args()
    photos, out, refs = (os.fsencode(x) for x in (a.photos, a.out, a.refs))
    seen_photos, seen_out = os.fsencode(a.seen_photos), os.fsencode(a.seen_out)
    failing = {os.fsencode(x) for x in a.failing}

    sources = []
    for root, _, files in os.walk(photos):
        for name in files:
            sources.append(os.path.relpath(os.path.join(root, name), photos))
    sources.sort()
    expected_shard = {rel: shard_of(os.path.join(seen_photos, rel), a.shards) for rel in sources}

    # Every source's own output, with its own picture.
    wanted = set()
    for rel in sources:
        if rel in failing:
            continue
        wanted.add(output_for(rel))
        got = os.path.join(out, output_for(rel))
        if not os.path.isfile(got):
            fail(f"no output for {rel!r}")
            continue
        ok, detail = same_pixels(got, os.path.join(refs, os.path.splitext(rel)[0] + b".png"))
        if not ok:
            fail(f"{got!r} does not hold the picture of {rel!r} (differing pixels: {detail})")
        r = subprocess.run([a.strict, got], capture_output=True)
        if r.returncode != 0:
            fail(f"{got!r} is not a sound PNG: {r.stderr.decode(errors='replace')}")
    extra = {os.fsencode(x) for x in a.extra}
    for root, dirs, files in os.walk(out):
        rel_root = os.path.relpath(root, out)
        if rel_root != b"." and rel_root.split(b"/")[0] in extra:
            continue
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel not in wanted and rel not in extra:
                fail(f"an unexpected file in the output folder: {rel!r}")

    # The reports: one per shard, each file in its own shard, verdicts about its own output.
    last = {}
    for shard in range(a.shards):
        reports = os.fsencode(a.reports) if a.reports else os.path.join(out, b"reports")
        path = os.path.join(reports, str(shard).encode() + b".jsonl")
        try:
            lines = [json.loads(x) for x in open(path, "rb").read().splitlines() if x.strip()]
        except (OSError, ValueError) as e:
            fail(f"report {path!r}: {e}")
            continue
        summaries = [x for x in lines if x.get("summary")]
        if not summaries or not lines[-1].get("summary"):
            fail(f"report {path!r} does not end with a summary line")
            continue
        final_failed = 0
        for line in lines:
            if line.get("summary"):
                continue
            source = field(line, "source")
            if not source.startswith(seen_photos + b"/"):
                fail(f"report {path!r} names a source outside the photos: {source!r}")
                continue
            rel = source[len(seen_photos) + 1:]
            if expected_shard.get(rel) != shard:
                fail(f"{rel!r} was done by shard {shard}, its shard is {expected_shard.get(rel)}")
            status, reason, output = line["status"], line["reason"], field(line, "output")
            own = os.path.join(seen_out, output_for(rel))
            if status in ("written", "skipped") and output is not None and output != own:
                fail(f"{rel!r} {status} ({reason}) with the output {output!r}, not its own {own!r}")
            if status == "skipped" and reason != "up to date":
                fail(f"{rel!r} skipped: {reason}")
            # The lost output: "up to date" on the strength of another source's picture.
            if status == "skipped" and output is not None and output.startswith(seen_out + b"/"):
                held = os.path.join(out, output[len(seen_out) + 1:])
                ok, _ = same_pixels(held, os.path.join(refs, os.path.splitext(rel)[0] + b".png"))
                if os.path.isfile(held) and not ok:
                    fail(f"{rel!r} reported up to date, but {output!r} holds another picture")
            last[rel] = (status, shard)
        for rel, (status, s) in last.items():
            if s == shard and status == "failed":
                final_failed += 1
        summary = lines[-1]
        want_status = 1 if final_failed else 0
        if summary.get("exit_status") != want_status or summary.get("failed") != final_failed:
            fail(f"report {path!r} ends with {summary}, expected exit_status {want_status} "
                 f"and {final_failed} failed")
    for rel in sources:
        status = last.get(rel, (None,))[0]
        want = "failed" if rel in failing else ("written", "skipped")
        if status is None or status not in want:
            fail(f"{rel!r}: last reported as {status}, expected {want}")

    # The statuses the engine itself saw.
    for item in a.status:
        shard, status = (int(x) for x in item.split("="))
        want = 1 if any(expected_shard[rel] == shard for rel in failing) else 0
        if status != want:
            fail(f"shard {shard} exited with {status}, expected {want}")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(f"{len(sources)} sources in {a.shards} shards: each has its own output with its own "
          f"picture, every report verdict is about the source's own output")
    return 0


if __name__ == "__main__":
    sys.exit(main())
