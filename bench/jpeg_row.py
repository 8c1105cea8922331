#!/usr/bin/python3
"""Times the JPEG row (see jpeg_row.sh) and writes its results.

  jpeg_row.py --cli PATH [--repeats N] --results FILE PHOTO...
  jpeg_row.py --pillow-job OUT_DIR PHOTO...   (the Pillow side, run as its own process)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFont

Image.MAX_IMAGE_PIXELS = None

TEXT = "水印 Zandolex 2026"
FONT_FILE = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
FONT_INDEX_SC = 2  # Noto Serif CJK SC inside the collection
IM_FONT = "Noto-Serif-CJK-SC"
PANGO_FONT = "Noto Serif CJK SC 100"  # with --dpi 72 a point is a pixel
QUALITY = 90


def pillow_job(out_dir, files):
    font = ImageFont.truetype(FONT_FILE, 100, index=FONT_INDEX_SC)
    for path in files:
        with Image.open(path) as im:
            canvas = im.convert("RGB")
        ImageDraw.Draw(canvas).text((100, 100), TEXT, font=font, fill=(0, 0, 0))
        base = os.path.splitext(os.path.basename(path))[0]
        canvas.save(os.path.join(out_dir, base + ".jpg"), "JPEG", quality=QUALITY)


def commands(key, cli, files, out_dir, scratch):
    """(setup, main) argv lists for one run of one tool."""
    outs = [os.path.join(out_dir, os.path.splitext(os.path.basename(f))[0] + ".jpg")
            for f in files]
    setup, main = [], []
    if key.startswith("ours"):
        jobs = key[-1]
        main.append([cli, "--text", TEXT, "--format", "jpeg", "--quality", str(QUALITY),
                     "--jobs", jobs, "--output-dir", out_dir, *files])
    elif key == "imagemagick":
        im = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
        for f, o in zip(files, outs):
            main.append([im, f, "-font", IM_FONT, "-pointsize", "100", "-fill", "black",
                         "-gravity", "NorthWest", "-annotate", "+100+100", TEXT,
                         "-quality", str(QUALITY), o])
    elif key == "vips":
        # The overlay is made once per run, which favours libvips.
        mask, ov1, ov = (os.path.join(scratch, n) for n in ("mask.v", "ov1.v", "ov.v"))
        setup.append(["vips", "text", mask, TEXT, "--font", PANGO_FONT, "--dpi", "72"])
        setup.append(["vips", "linear", mask, ov1, "0 0 0 1", "0 0 0 0", "--uchar"])
        setup.append(["vips", "copy", ov1, ov, "--interpretation", "srgb"])
        for f, o in zip(files, outs):
            main.append(["vips", "composite2", f, ov, f"{o}[Q={QUALITY}]", "over",
                         "--x", "100", "--y", "100"])
    elif key == "pillow":
        main.append([sys.executable, os.path.abspath(__file__), "--pillow-job", out_dir, *files])
    return setup, main, outs


NAMES = {
    "ours-j1": "ours `--format jpeg --quality 90 --jobs 1`",
    "ours-j2": "ours `--format jpeg --quality 90 --jobs 2`",
    "imagemagick": "ImageMagick `convert ... -quality 90`",
    "vips": "libvips `composite2 ... out.jpg[Q=90]`",
    "pillow": "Pillow `save(..., quality=90)`",
}


def upright_size(path):
    with Image.open(path) as im:
        w, h = im.size
        orientation = im.getexif().get(0x0112, 1)
    return (h, w) if orientation in (5, 6, 7, 8) else (w, h)


def check(outs, sizes, key):
    total = 0
    for o, size in zip(outs, sizes):
        with Image.open(o) as im:
            im.load()
            if im.format != "JPEG":
                raise SystemExit(f"{key}: {o} is {im.format}, not JPEG")
            # libvips and Pillow keep the stored orientation with its EXIF tag; ours and
            # ImageMagick's -annotate on the stored pixels differ only in that.
            if im.size != size and im.size != size[::-1]:
                raise SystemExit(f"{key}: {o} is {im.size}, source {size}")
        total += os.path.getsize(o)
    return total


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--pillow-job":
        pillow_job(sys.argv[2], sys.argv[3:])
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--results", required=True)
    p.add_argument("--cli-note", default="a Release build", help="how ours was built")
    p.add_argument("photos", nargs="+")
    a = p.parse_args()
    sizes = [upright_size(f) for f in a.photos]
    megapixels = sum(w * h for w, h in sizes) / 1e6
    keys = ["ours-j1", "ours-j2", "imagemagick", "vips", "pillow"]
    times = {k: [] for k in keys}
    out_bytes = {}
    with tempfile.TemporaryDirectory() as tmp:
        # Interleaved rounds: each tool sees the machine's noise at about the same moments.
        for round_ in range(a.repeats):
            for key in keys:
                out_dir = os.path.join(tmp, key)
                scratch = os.path.join(tmp, key + "-scratch")
                for d in (out_dir, scratch):
                    shutil.rmtree(d, ignore_errors=True)
                    os.makedirs(d)
                setup, run, outs = commands(key, a.cli, a.photos, out_dir, scratch)
                start = time.monotonic()
                for argv in setup + run:
                    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                times[key].append(time.monotonic() - start)
                out_bytes[key] = check(outs, sizes, key)
                print(f"round {round_ + 1} {key}: {times[key][-1]:.2f} s", file=sys.stderr)
    ours = statistics.median(times["ours-j1"])
    rows = ["| tool | median s | s per MP | time / ours --jobs 1 | output MB |",
            "| --- | ---: | ---: | ---: | ---: |"]
    for key in keys:
        m = statistics.median(times[key])
        rows.append(f"| {NAMES[key]} | {m:.2f} | {m / megapixels:.3f} | {m / ours:.2f} | "
                    f"{out_bytes[key] / 1e6:.1f} |")
    cpu = os.cpu_count()
    text = ["# JPEG row", "",
            f"Text mark \"{TEXT}\" at (100, 100), 100 px, black, written as JPEG at quality "
            f"{QUALITY}, on {len(a.photos)} photos ({megapixels:.0f} megapixels: the JPEG files "
            "of ukui-wallpapers and lomiri-wallpapers-16.04/20.04). Median of "
            f"{a.repeats} interleaved rounds on a shared {cpu}-core machine: the machine is "
            "noisy, so read the ratios, not the seconds. Every output is checked to decode as "
            "JPEG at the photo's size.", "",
            *rows, "",
            "Ours renders each photo with the window's renderer (face 宋体, met by its "
            "installed substitute) and hands its canvas straight to libjpeg-turbo. "
            "ImageMagick and Pillow draw with "
            "Noto Serif CJK SC; libvips composites a text overlay made once per run with "
            "Pango. Peers run with their default threading.", "",
            f"Made by `bash bench/jpeg_row.sh` (ours: `{a.cli_note}`).", ""]
    with open(a.results, "w") as fh:
        fh.write("\n".join(text))
    print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
