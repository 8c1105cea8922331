#!/usr/bin/python3
"""Times the resize row (see resize_row.sh), compares the results and writes them.

  resize_row.py --cli PATH --box WxH [--repeats N] --results FILE PICTURE...
  resize_row.py --pillow-job W H OUT_DIR PICTURE...   (the Pillow side, its own process)
"""
import argparse
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageOps, ImageStat

Image.MAX_IMAGE_PIXELS = None


def fitted(size, box):
    """The size within the box as ours computes it: aspect kept, never enlarged, rounded."""
    (w, h), (bw, bh) = size, box
    if w <= bw and h <= bh:
        return w, h
    if w * bh >= h * bw:
        return bw, max(1, min(h, round(h * bw / w)))
    return max(1, min(w, round(w * bh / h))), bh


def pillow_job(box, out_dir, files):
    for path in files:
        with Image.open(path) as im:
            im = ImageOps.exif_transpose(im)
            im = im.convert("RGBA" if "A" in im.getbands() else "RGB")
        size = fitted(im.size, box)
        if size != im.size:
            im = im.resize(size, Image.LANCZOS)
        base = os.path.splitext(os.path.basename(path))[0]
        im.save(os.path.join(out_dir, base + ".png"), "PNG")


def commands(key, cli, box, files, out_dir):
    """argv lists for one run of one tool, and the outputs they write."""
    outs = [os.path.join(out_dir, os.path.splitext(os.path.basename(f))[0] + ".png")
            for f in files]
    w, h = box
    main = []
    if key.startswith("ours"):
        # The mark is put far outside the picture, so that only the resize is compared.
        main.append([cli, "--text", "x", "--x", "100000", "--max-size", f"{w}x{h}",
                     "--format", "png", "--jobs", key[-1], "--output-dir", out_dir, *files])
    elif key == "vips":
        for f, o in zip(files, outs):
            main.append(["vips", "thumbnail", f, o, str(w), "--height", str(h), "--size", "down"])
    elif key == "pillow":
        main.append([sys.executable, os.path.abspath(__file__), "--pillow-job", str(w), str(h),
                     out_dir, *files])
    return main, outs


NAMES = {
    "ours-j1": "ours `--max-size --jobs 1`",
    "ours-j2": "ours `--max-size --jobs 2`",
    "vips": "libvips `vips thumbnail --size down`",
    "pillow": "Pillow `resize(..., LANCZOS)`",
}


def psnr(a_path, b_path):
    """PSNR in dB over every channel, None when the sizes differ."""
    with Image.open(a_path) as a, Image.open(b_path) as b:
        if a.size != b.size:
            return None
        mode = "RGBA" if "A" in a.getbands() or "A" in b.getbands() else "RGB"
        diff = ImageChops.difference(a.convert(mode), b.convert(mode))
        stat = ImageStat.Stat(diff)
        mse = sum(stat.sum2) / (len(stat.sum2) * a.size[0] * a.size[1])
    return 99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--pillow-job":
        pillow_job((int(sys.argv[2]), int(sys.argv[3])), sys.argv[4], sys.argv[5:])
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--box", default="1600x1600")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--results", required=True)
    p.add_argument("--cli-note", default="a Release build", help="how ours was built")
    p.add_argument("pictures", nargs="+")
    a = p.parse_args()
    box = tuple(int(v) for v in a.box.lower().split("x"))
    sizes = []
    for f in a.pictures:
        with Image.open(f) as im:
            sizes.append(ImageOps.exif_transpose(im).size)
    expected = [fitted(s, box) for s in sizes]
    megapixels = sum(w * h for w, h in sizes) / 1e6
    keys = ["ours-j1", "ours-j2", "vips", "pillow"]
    times = {k: [] for k in keys}
    tmp = tempfile.mkdtemp()
    try:
        # Interleaved rounds: each tool sees the machine's noise at about the same moments.
        for round_ in range(a.repeats):
            for key in keys:
                out_dir = os.path.join(tmp, key)
                shutil.rmtree(out_dir, ignore_errors=True)
                os.makedirs(out_dir)
                run, outs = commands(key, a.cli, box, a.pictures, out_dir)
                start = time.monotonic()
                for argv in run:
                    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                times[key].append(time.monotonic() - start)
                print(f"round {round_ + 1} {key}: {times[key][-1]:.2f} s", file=sys.stderr)
        # The last round's outputs: sizes checked, then compared with Pillow's.
        quality = {}
        for key in keys:
            _, outs = commands(key, a.cli, box, a.pictures, os.path.join(tmp, key))
            _, refs = commands("pillow", a.cli, box, a.pictures, os.path.join(tmp, "pillow"))
            values, other_size = [], 0
            for o, r, want in zip(outs, refs, expected):
                with Image.open(o) as im:
                    im.load()
                    if im.size != want:
                        other_size += 1
                        continue
                values.append(psnr(o, r))
            quality[key] = (values, other_size)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    ours = statistics.median(times["ours-j1"])
    pillow = statistics.median(times["pillow"])
    rows = ["| tool | median s | time / ours --jobs 1 | time / Pillow | PSNR vs Pillow LANCZOS, "
            "dB (min / median) | outputs of another size |",
            "| --- | ---: | ---: | ---: | ---: | ---: |"]
    for key in keys:
        m = statistics.median(times[key])
        values, other = quality[key]
        shown = "-" if not values else (
            "identical" if key == "pillow" else f"{min(values):.1f} / {statistics.median(values):.1f}")
        rows.append(f"| {NAMES[key]} | {m:.2f} | {m / ours:.2f} | {m / pillow:.2f} | {shown} | "
                    f"{other} |")
    cpu = os.cpu_count()
    text = ["# Resize row", "",
            f"Each picture fitted within {box[0]} x {box[1]} (aspect kept, never enlarged) and "
            f"written as PNG, on {len(a.pictures)} pictures ({megapixels:.0f} megapixels: the "
            "JPEG and PNG files of ukui-wallpapers, the corpus of bench/run.sh). Median of "
            f"{a.repeats} interleaved rounds on a shared {cpu}-core machine: read the ratios, "
            "not the seconds. Every output's size is checked against the box; PSNR is over "
            "every channel against Pillow's LANCZOS result of the same size.", "",
            *rows, "",
            "Ours decodes, resamples with stb_image_resize (Catmull-Rom in linear light, "
            "alpha weighted), draws a text mark placed outside the picture (so that only the "
            "resize is compared) and writes PNG with its own writer. libvips' thumbnail "
            "shrinks on load where the format allows it and resamples in gamma space; Pillow "
            "resamples in gamma space with Lanczos (a = 3). PSNR below Pillow's result is "
            "mostly the difference between resizing in linear light and in gamma space.", "",
            f"Made by `bash bench/resize_row.sh` (ours: `{a.cli_note}`).", ""]
    with open(a.results, "w") as fh:
        fh.write("\n".join(text))
    print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
