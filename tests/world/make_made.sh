#!/usr/bin/env bash
# Makes the small pictures in files/made/, one for each kind of file the decoders once got
# wrong, with ImageMagick 6.9.11 (Debian 12) and a few byte edits. Run again only to change
# them; the tests use the files as committed.
set -euo pipefail
cd "$(dirname "$0")/files/made"
im=convert-im6.q16
# An asymmetric picture with smooth and sharp parts, as the source of the others.
$im -size 40x24 gradient:red-blue \( -size 40x24 gradient:black-yellow -rotate 90 -resize 40x24! \) \
    -compose plus -composite -alpha off -fill white -draw 'rectangle 2,2 9,5' -depth 16 /tmp/zx-made-base.png
base=/tmp/zx-made-base.png
# TIFF beyond 8 bits: strips, tiles, planes; deep grey; float; Lab and CMYK; alpha.
$im $base -depth 16 tiff16-rgb-strips.tif
$im $base -alpha set -channel A -fx 'i/w' +channel -depth 16 -define tiff:tile-geometry=16x16 tiff16-rgba-tiles.tif
$im $base -depth 16 -interlace plane tiff16-rgb-planar.tif
$im $base -alpha set -channel A -fx 'j/h' +channel -depth 16 -interlace plane tiff16-rgba-planar.tif
$im $base -colorspace gray -alpha off -depth 16 tiff16-grey.tif
$im $base -colorspace gray -alpha off -depth 12 tiff12-grey.tif
$im $base -define quantum:format=floating-point -depth 32 tiff32-float-rgb.tif
$im $base -colorspace gray -alpha off -define quantum:format=floating-point -depth 32 tiff32-float-grey.tif
$im $base -depth 8 -colorspace Lab -alpha off tiff8-lab.tif
$im $base -depth 8 -colorspace CMYK tiff8-cmyk.tif
# TIFF orientation tags (pixels stored as they are, the tag says how to show them), a fax
# page, several pages.
for o in TopRight BottomRight BottomLeft LeftTop RightTop RightBottom LeftBottom; do
  $im $base -depth 8 -orient $o tiff-orient-$o.tif
done
$im $base -threshold 50% -monochrome -compress Group4 -orient RightTop tiff-fax-g4-RightTop.tif
$im $base -threshold 50% -monochrome -compress Fax -orient LeftBottom tiff-fax-g3-LeftBottom.tif
$im $base -depth 8 \( $base -negate \) tiff-two-pages.tif
# BMP: OS/2 (written by ImageMagick); 16-bit and run-length ones are written below.
$im $base -colors 16 bmp2:bmp-os2.bmp
# ICO with several sizes: the largest should be marked.
$im $base -depth 8 \( -clone 0 -resize 16x10! \) \( -clone 0 -resize 32x19! \) -delete 0 \
    \( $base -depth 8 \) ico-three-sizes.ico
# Netpbm: plain bitmap, 16-bit grey, plain grey (more below).
$im $base -threshold 50% -compress none pbm:netpbm-plain.pbm
$im $base -colorspace gray -alpha off -depth 16 pgm:netpbm-16.pgm
$im $base -colorspace gray -depth 8 -compress none pgm:netpbm-plain.pgm
# Several frames: the first is marked.
$im $base -depth 8 \( $base -negate \) -loop 0 gif-two-frames.gif
$im $base -depth 8 \( $base -negate \) -define webp:lossless=true webp-two-frames.webp || true
# PNG: 16-bit RGB with a tRNS colour.
$im $base -depth 16 -transparent '#FFFFFF' png16-trns.png
python3 - "$base" <<'PY'
import struct, subprocess, sys, zlib
base = sys.argv[1]
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def exif(o):
    return b'MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01' + \
        struct.pack('>H', o) + b'\x00\x00\x00\x00\x00\x00'
# The stored pixels of each orientation: the upright picture turned the other way.
undo = {2: ['-flop'], 3: ['-rotate', '180'], 4: ['-flip'], 5: ['-transpose'],
        6: ['-rotate', '-90'], 7: ['-transverse'], 8: ['-rotate', '90']}
subprocess.run(['convert-im6.q16', base, '-depth', '8', 'upright.png'], check=True)
for o, ops in undo.items():
    stored = subprocess.run(['convert-im6.q16', base, '-depth', '8', *ops, '+set', 'date:create',
                             '+set', 'date:modify', '-strip', 'png:-'],
                            check=True, capture_output=True).stdout
    # PNG: eXIf right after IHDR.
    at = 8 + 25
    open(f'png-exif-{o}.png', 'wb').write(stored[:at] + chunk(b'eXIf', exif(o)) + stored[at:])
    # WebP: lossless, in the extended layout with an EXIF chunk.
    vp8l = subprocess.run(['convert-im6.q16', 'png:-', '-define', 'webp:lossless=true', 'webp:-'],
                          input=stored, check=True, capture_output=True).stdout
    image = vp8l[12:]
    w, h = (40, 24) if o < 5 else (24, 40)
    vp8x = b'VP8X' + struct.pack('<I', 10) + bytes([0x08, 0, 0, 0]) + \
        (w - 1).to_bytes(3, 'little') + (h - 1).to_bytes(3, 'little')
    e = exif(o)
    body = b'WEBP' + vp8x + image + b'EXIF' + struct.pack('<I', len(e)) + e + \
        (b'\x00' if len(e) % 2 else b'')
    open(f'webp-exif-{o}.webp', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
# PNG with the orientation only in XMP.
stored = subprocess.run(['convert-im6.q16', base, '-depth', '8', '-rotate', '-90', '-strip', 'png:-'],
                        check=True, capture_output=True).stdout
xmp = (b'XML:com.adobe.xmp\x00\x00\x00\x00\x00<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
       b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
       b'xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/></rdf:RDF></x:xmpmeta>')
open('png-xmp-6.png', 'wb').write(stored[:33] + chunk(b'iTXt', xmp) + stored[33:])
# JPEG: stray bytes between header segments, a damaged EXIF segment (its length too short,
# its tail left between segments), stray bytes before the end marker; then the faults that
# must still be refused: data cut short, corrupt entropy-coded data.
jpeg = subprocess.run(['convert-im6.q16', base, '-depth', '8', '-quality', '90', '-strip', 'jpg:-'],
                      check=True, capture_output=True).stdout
segs, i = [], 2
while True:
    m, n = jpeg[i + 1], (jpeg[i + 2] << 8) | jpeg[i + 3]
    segs.append(i)
    if m == 0xDA:
        break
    i += 2 + n
sos = segs[-1]
open('jpeg-junk-between-segments.jpg', 'wb').write(jpeg[:segs[1]] + b'\x00\x11\x22' + jpeg[segs[1]:])
app1 = b'\xff\xe1' + (20).to_bytes(2, 'big') + b'Exif\x00\x00' + exif(6) + b'\x00' * 24
open('jpeg-damaged-exif.jpg', 'wb').write(jpeg[:2] + app1 + jpeg[2:])
end = jpeg.rfind(b'\xff\xd9')
open('jpeg-bytes-before-end.jpg', 'wb').write(jpeg[:end] + b'\x12\x34' + jpeg[end:])
open('jpeg-cut-short.jpg', 'wb').write(jpeg[:sos + (end - sos) // 2])
scan = bytearray(jpeg)
for k in range(sos + 40, end - 8, 7):
    scan[k] = 0xFF if scan[k - 1] != 0xFF else scan[k]
    scan[k + 1] = 0xC8 if scan[k] == 0xFF else scan[k + 1]
open('jpeg-corrupt-data.jpg', 'wb').write(bytes(scan))
# BMP with 16-bit pixels (5-6-5 in bit fields, 5-5-5 plain) and run-length 8 and 4 bits.
rgb = subprocess.run(['convert-im6.q16', base, '-depth', '8', 'rgb:-'], check=True,
                     capture_output=True).stdout
W, H = 40, 24
px = [tuple(rgb[3 * i:3 * i + 3]) for i in range(W * H)]
def bmp(bits, compression, rows, palette=b'', masks=b''):
    header = struct.pack('<IiiHHIIiiII', 40, W, H, 1, bits, compression, len(rows), 2835, 2835,
                         len(palette) // 4, 0)
    offset = 14 + 40 + len(masks) + len(palette)
    return b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) + header + masks + \
        palette + rows
def pad(row):
    return row + b'\x00' * (-len(row) % 4)
def rows16(pack):
    out = b''
    for y in range(H - 1, -1, -1):
        out += pad(b''.join(struct.pack('<H', pack(*px[y * W + x])) for x in range(W)))
    return out
open('bmp16-565.bmp', 'wb').write(bmp(16, 3, rows16(lambda r, g, b: (r >> 3) << 11 | (g >> 2) << 5 | b >> 3),
                                      masks=struct.pack('<III', 0xF800, 0x07E0, 0x001F)))
open('bmp16-555.bmp', 'wb').write(bmp(16, 0, rows16(lambda r, g, b: (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)))
# A palette of the picture's colours cut to 3-3-2 bits (8 bits) or 16 greys (4 bits).
pal8 = [((i >> 5) * 255 // 7, ((i >> 2) & 7) * 255 // 7, (i & 3) * 255 // 3) for i in range(256)]
idx8 = [(r >> 5) << 5 | (g >> 5) << 2 | b >> 6 for r, g, b in px]
idx4 = [((r + g + b) // 3) >> 4 for r, g, b in px]
def rle8():
    out = b''
    for y in range(H - 1, -1, -1):
        row = idx8[y * W:(y + 1) * W]
        x = 0
        while x < W:
            n = 1
            while x + n < W and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or W - x < 3:
                out += bytes([n, row[x]])
                x += n
            else:  # a literal run of the next few pixels
                k = min(W - x, 8)
                lit = bytes(row[x:x + k])
                out += bytes([0, k]) + lit + (b'\x00' if k % 2 else b'')
                x += k
        out += b'\x00\x00'
    return out + b'\x00\x01'
def rle4():
    out = b''
    for y in range(H - 1, -1, -1):
        row = idx4[y * W:(y + 1) * W]
        x = 0
        while x < W:
            # Runs of two alternating indices, as RLE4 encodes them.
            n = 2 if x + 1 < W else 1
            a, b = row[x], row[x + 1] if x + 1 < W else 0
            while x + n < W and n < 254 and row[x + n] == (a if n % 2 == 0 else b):
                n += 1
            out += bytes([n, a << 4 | b])
            x += n
        out += b'\x00\x00'
    return out + b'\x00\x01'
open('bmp8-rle.bmp', 'wb').write(bmp(8, 1, rle8(), b''.join(bytes([b, g, r, 0]) for r, g, b in pal8)))
open('bmp4-rle.bmp', 'wb').write(bmp(4, 2, rle4(), b''.join(bytes([v * 17] * 3 + [0]) for v in range(16))))
# Netpbm: a plain bitmap with its digits run together, 12-bit grey, 16-bit colour.
bits = ''.join('1' if sum(p) < 384 else '0' for p in px)
open('netpbm-plain-packed.pbm', 'w').write(f'P1\n# digits without spaces\n{W} {H}\n' +
    '\n'.join(bits[i:i + 70] for i in range(0, len(bits), 70)) + '\n')
open('netpbm-12.pgm', 'wb').write(f'P5\n{W} {H}\n4095\n'.encode() + b''.join(
    struct.pack('>H', (sum(p) * 4095) // 765) for p in px))
open('netpbm-16.ppm', 'wb').write(f'P6\n{W} {H}\n65535\n'.encode() + b''.join(
    struct.pack('>HHH', r * 257 - (x % 7 if r else 0), g * 257, b * 257) for x, (r, g, b) in enumerate(px)))
# JPEG turned by XMP alone, and by EXIF behind an XMP segment.
stored = subprocess.run(['convert-im6.q16', base, '-depth', '8', '-rotate', '-90', '-quality', '95',
                         '-strip', 'jpg:-'], check=True, capture_output=True).stdout
packet = xmp[len(b'XML:com.adobe.xmp\x00\x00\x00\x00\x00'):]
xmp_segment = b'http://ns.adobe.com/xap/1.0/\x00' + packet
app1_xmp = b'\xff\xe1' + (len(xmp_segment) + 2).to_bytes(2, 'big') + xmp_segment
open('jpeg-xmp-6.jpg', 'wb').write(stored[:2] + app1_xmp + stored[2:])
exif_segment = b'Exif\x00\x00' + exif(6)
app1_exif = b'\xff\xe1' + (len(exif_segment) + 2).to_bytes(2, 'big') + exif_segment
open('jpeg-xmp-then-exif-6.jpg', 'wb').write(stored[:2] + app1_xmp.replace(b'"6"', b'"1"') +
                                            app1_exif + stored[2:])
# AVIF: whole, with the primary item's data emptied (its extent length 0), and with
# damaged AV1 data.
subprocess.run(['heif-enc', '-A', '-o', 'avif-whole.avif', 'upright.png'], check=True,
               capture_output=True)
avif = bytearray(open('avif-whole.avif', 'rb').read())
def boxes(start, end):
    i = start
    while i + 8 <= end:
        size, kind = struct.unpack('>I4s', avif[i:i + 8])
        yield i, size, kind
        if size < 8:
            break
        i += size
empty = bytearray(avif)
for i, size, kind in boxes(0, len(avif)):
    if kind != b'meta':
        continue
    for j, _, inner in boxes(i + 12, i + size):
        if inner != b'iloc':
            continue
        p = j + 8
        version = avif[p]
        p += 4
        offset_size, length_size, base_size = avif[p] >> 4, avif[p] & 15, avif[p + 1] >> 4
        index_size = avif[p + 1] & 15 if version in (1, 2) else 0
        p += 2
        count = struct.unpack('>H', avif[p:p + 2])[0]
        p += 2
        for _ in range(count):
            item = struct.unpack('>H', avif[p:p + 2])[0]
            p += 2 + (2 if version in (1, 2) else 0) + 2 + base_size
            extents = struct.unpack('>H', avif[p:p + 2])[0]
            p += 2
            for _ in range(extents):
                p += index_size + offset_size
                if item == 1:
                    empty[p:p + length_size] = bytes(length_size)
                p += length_size
open('avif-empty-data.avif', 'wb').write(empty)
m = avif.find(b'mdat')
damaged = bytearray(avif)
damaged[m + 10:m + 40] = bytes(30)
open('avif-damaged-data.avif', 'wb').write(damaged)
# AVIF whose coded frame (6000 x 6000, one colour) is far larger than the size it states
# (ispe patched to 40 x 24): a file of about 1 KB that would decode to 36 megapixels.
subprocess.run(['convert-im6.q16', '-size', '6000x6000', 'xc:#3060a0', 'PNG24:/tmp/zx-made-flat.png'],
               check=True)
subprocess.run(['heif-enc', '-A', '-q', '30', '-p', 'speed=9', '-o',
                'avif-frame-beyond-ispe.avif', '/tmp/zx-made-flat.png'], check=True,
               capture_output=True)
beyond = bytearray(open('avif-frame-beyond-ispe.avif', 'rb').read())
at = beyond.find(b'ispe')
beyond[at + 8:at + 16] = struct.pack('>II', 40, 24)
open('avif-frame-beyond-ispe.avif', 'wb').write(beyond)
# avif-overlay-huge-canvas.avif is not made here: fuzzing the decoder found it, and it is kept
# as found. Its primary item is an overlay whose canvas claims about 13000 x 13000 pixels
# under a stated size of 40 x 24.
PY
ls -l
