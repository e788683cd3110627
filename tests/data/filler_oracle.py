# Fixtures and read-back for the table filler tests, through the reference
# spreadsheet library and python3's csv module. Results go to a JSON file.
import csv
import io
import json
import re
import struct
import sys
import zipfile
import zlib

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.drawing.image import Image
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.styles import Font, PatternFill
from PIL import Image as PILImage


def png(path, w, h):
    PILImage.new("RGB", (w, h), (10, 120, 200)).save(path)


def pictures(folder):
    """Pictures of known sizes in every format, for the header readers."""
    PILImage.new("RGB", (33, 17), (1, 2, 3)).save(folder + "/p.png")
    PILImage.new("RGB", (640, 480), (1, 2, 3)).save(folder + "/p.jpg", quality=70)
    PILImage.new("RGB", (301, 2), (1, 2, 3)).save(folder + "/p_progressive.jpg", progressive=True)
    PILImage.new("P", (12, 345)).save(folder + "/p.gif")


def converted_pictures(folder):
    """Pictures a workbook cannot hold as they are: BMP, WebP (lossless,
    with transparency) and TIFF."""
    PILImage.new("RGB", (21, 13), (200, 30, 40)).save(folder + "/p.bmp")
    PILImage.new("RGBA", (9, 31), (10, 200, 30, 128)).save(folder + "/p.webp", lossless=True)
    PILImage.new("RGB", (40, 6), (5, 6, 250)).save(folder + "/p.tiff")


def bmp16(pixels, masks=None):
    """A BMP of one row of 16-bit pixels: 5-5-5 without masks, else the
    BI_BITFIELDS layout of `masks`."""
    row = b"".join(struct.pack("<H", p) for p in pixels)
    row += b"\0" * (-len(row) % 4)
    extra = struct.pack("<III", *masks) if masks else b""
    offset = 14 + 40 + len(extra)
    head = b"BM" + struct.pack("<IHHI", offset + len(row), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, len(pixels), 1, 1, 16, 3 if masks else 0, len(row),
                       2835, 2835, 0, 0)
    return head + info + extra + row


def hostile_pictures(folder):
    """Pictures the reference library refuses, or reads otherwise than their
    first header says, beside good ones of each kind."""
    def put(name, data):
        with open(folder + "/" + name, "wb") as f:
            f.write(data)

    buf = io.BytesIO()
    PILImage.new("RGB", (10, 10), (1, 2, 3)).save(buf, "PNG")
    good_png = buf.getvalue()
    put("good.png", good_png)
    bad = bytearray(good_png)
    bad[29] ^= 0xFF  # the IHDR chunk's checksum
    put("bad-header-checksum.png", bytes(bad))
    text = b"tEXt" + b"note\0hello"
    chunk = struct.pack(">I", len(text) - 4) + text + struct.pack(">I", zlib.crc32(text) ^ 1)
    put("bad-text-checksum.png", good_png[:33] + chunk + good_png[33:])
    put("cut-before-data.png", good_png[:33])
    # A header whose bit depth the colour type does not take, or a colour
    # type there is none of, with checksums that hold.
    for name, depth, colour in [("bad-bit-depth.png", 7, 2), ("bad-colour-type.png", 8, 5),
                                ("palette-of-16-bits.png", 16, 3)]:
        ihdr = bytearray(good_png[12:29])
        ihdr[12:14] = bytes([depth, colour])
        put(name, good_png[:12] + bytes(ihdr) + struct.pack(">I", zlib.crc32(ihdr))
            + good_png[33:])
    # Valid files at the edge: chunks a reader need not know before the data,
    # an animation, a progressive JPEG.
    anim = b"acTL" + struct.pack(">II", 1, 0)
    private = b"prVt" + b"own"
    put("unusual-chunks.png", good_png[:33] + b"".join(
        struct.pack(">I", len(c) - 4) + c + struct.pack(">I", zlib.crc32(c))
        for c in (anim, private)) + good_png[33:])

    buf = io.BytesIO()
    PILImage.new("RGB", (40, 30), (1, 2, 3)).save(buf, "JPEG", quality=90)
    jpeg = buf.getvalue()
    put("good.jpg", jpeg)
    scan = jpeg.index(b"\xff\xda")
    put("cut-in-tables.jpg", jpeg[: scan - 20])
    put("cut-in-scan.jpg", jpeg[: scan + 20])
    # A second frame header, past the pixel limit, which the reader takes.
    sof = jpeg.index(b"\xff\xc0")
    header = bytearray(jpeg[sof : sof + 2 + struct.unpack(">H", jpeg[sof + 2 : sof + 4])[0]])
    first = bytes(header)
    header[5:9] = struct.pack(">HH", 60000, 60000)
    put("huge-second-frame.jpg", jpeg[:sof] + first + bytes(header) + jpeg[sof + len(first) :])
    buf = io.BytesIO()
    PILImage.new("RGB", (40, 30), (1, 2, 3)).save(buf, "JPEG", progressive=True)
    put("progressive.jpg", buf.getvalue())

    buf = io.BytesIO()
    PILImage.new("RGB", (10, 10), (1, 2, 3)).save(buf, "GIF")
    gif = bytearray(buf.getvalue())
    put("good.gif", bytes(gif))
    at = gif.index(b",", 13)  # the first frame's descriptor
    for name, w, h in [("huge-frame.gif", 60000, 60000), ("wide-frame.gif", 20, 12)]:
        framed = bytearray(gif)
        framed[at + 5 : at + 9] = struct.pack("<HH", w, h)
        put(name, bytes(framed))
    put("no-frame.gif", bytes(gif[:13 + 12]) + b";")
    frames = [PILImage.new("P", (12, 8), i) for i in range(3)]
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=50, loop=0)
    put("animated.gif", buf.getvalue())

    levels = list(range(32))
    put("rgb555.bmp", bmp16([v | v << 5 | v << 10 for v in levels]))
    put("rgb565.bmp", bmp16([v | (2 * v + 1) << 5 | v << 11 for v in levels],
                            (0xF800, 0x7E0, 0x1F)))


def open_picture(path):
    """What the reference library makes of a picture: refused, or its size
    and the colours of its first row."""
    try:
        img = Image(path)
    except Exception as e:  # every refusal counts the same
        return {"opened": False, "why": type(e).__name__}
    row = None  # a picture whose data is cut short is still taken as it is
    try:
        with PILImage.open(path) as p:
            rgb = p.convert("RGB")
            row = [list(rgb.getpixel((x, 0))) for x in range(min(rgb.width, 32))]
    except OSError:
        pass
    return {"opened": True, "size": [img.width, img.height], "row": row}


def merged(path):
    """A head of five titles and a sixth, "note", in F1:H2, merged."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["a", "b", "c", "d", "e", "note"])
    ws.merge_cells("F1:H2")
    ws.append([1, 2, 3, 4, 5])
    wb.save(path)


def make(path, picture):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["id", "name", "done"])
    for i, (name, done) in enumerate(
        [("ann", None), ("bob", "ok"), ("cid", None), ("dan", "ok"), ("eve", None)]
    ):
        ws.append([101 + i, name, done])
    ws["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["B2"].font = Font(bold=True)
    ws["F3"].fill = PatternFill("solid", fgColor="00FF00")
    ws["H1"] = "merged"
    ws.merge_cells("H1:I1")
    ws["B6"].hyperlink = "https://example.org/six"
    ws["D2"] = "=A2*2"
    ws["G2"].hyperlink = Hyperlink(ref="G2", location="Pics!A1")
    pics = wb.create_sheet("Pics")
    png(picture, 20, 10)
    img = Image(picture)
    pics.add_image(img, "B2")
    pics["A1"] = "pictures"
    pics["A2"] = 3
    chart = BarChart()
    chart.add_data(Reference(pics, min_col=1, min_row=2, max_row=2))
    pics.add_chart(chart, "H10")
    wb.save(path)
    # The formula's cached result, as a spreadsheet program would leave it.
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    sheet = re.sub(r"<f>A2\*2</f>(<v\s*/>|<v></v>)?", "<f>A2*2</f><v>202</v>", sheet)
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in parts.items():
            z.writestr(n, b)


def tag(v):
    if v is None:
        return None
    if isinstance(v, (bool, int, float, str)):
        return v
    return str(v)


def read(path):
    out = {}
    cached = openpyxl.load_workbook(path, data_only=True)
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        s = {"cells": {}, "links": {}, "fonts": {}, "fills": {}, "widths": {}, "heights": {},
             "images": [], "image_formats": {}, "merged": sorted(str(r) for r in ws.merged_cells.ranges),
             "cached": {}, "charts": len(ws._charts)}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    s["cells"][c.coordinate] = tag(c.value)
                if c.hyperlink is not None:
                    s["links"][c.coordinate] = c.hyperlink.target or ("#" + (c.hyperlink.location or ""))
                if c.has_style:
                    f = c.font
                    s["fonts"][c.coordinate] = {
                        "bold": bool(f.b), "underline": f.u,
                        "color": f.color.rgb if f.color is not None and f.color.type == "rgb" else None}
                    if c.fill is not None and c.fill.fill_type:
                        s["fills"][c.coordinate] = c.fill.fgColor.rgb
        for k, d in ws.column_dimensions.items():
            if d.customWidth:
                # One entry may stand for a run of columns of one width.
                first = openpyxl.utils.column_index_from_string(k)
                for c in range(first, max(first, d.max or first) + 1):
                    s["widths"][openpyxl.utils.get_column_letter(c)] = d.width
        for k, d in ws.row_dimensions.items():
            if d.customHeight:
                s["heights"][str(k)] = d.ht
        for img in ws._images:
            a = img.anchor
            frm = a._from
            entry = {"anchor": openpyxl.utils.get_column_letter(frm.col + 1) + str(frm.row + 1)}
            ext = getattr(a, "ext", None)
            if ext is not None:
                entry["width"] = round(ext.width / 9525)
                entry["height"] = round(ext.height / 9525)
            s["images"].append(entry)
            s["image_formats"][entry["anchor"]] = img.format
        s["images"].sort(key=lambda e: e["anchor"])
        for row in cached[ws.title].iter_rows():
            for c in row:
                if c.value is not None:
                    s["cached"][c.coordinate] = tag(c.value)
        out[ws.title] = s
    return out


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return [row for row in csv.reader(f)]


def main():
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2], sys.argv[3])
        return
    if cmd == "pictures":
        pictures(sys.argv[2])
        converted_pictures(sys.argv[2])
        return
    if cmd == "hostile_pictures":
        hostile_pictures(sys.argv[2])
        return
    if cmd == "merged":
        merged(sys.argv[2])
        return
    if cmd == "open_picture":
        result = open_picture(sys.argv[2])
    else:
        result = read(sys.argv[2]) if cmd == "read" else read_csv(sys.argv[2])
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)


main()
