#!/usr/bin/env python3
"""Fixture maker and read-back reference for the workbook tests.

  workbook_oracle.py corpus FOLDER        writes the corpus files into FOLDER
  workbook_oracle.py dump FILE [values]   prints JSON of what FILE holds
  workbook_oracle.py styled FILE OUT      writes cells with every kind of style item
  workbook_oracle.py script FILE          runs the JSON list of edits in FILE (see edit())

The dump lists, per sheet, every cell with its value (tagged by kind) and
style items, merged ranges, hyperlinks, pictures, row heights and column
widths, and for the book the sheet titles, the active sheet and defined names.
"""

import datetime
import io
import json
import re
import sys
import zipfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.styles import Alignment, Border, Font, GradientFill, PatternFill, Protection, Side
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.workbook.defined_name import DefinedName


def tag(v):
    if v is None:
        return {"None": None}
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"int": str(v)}
    if isinstance(v, float):
        return {"float": repr(v)}
    if isinstance(v, str):
        return {"str": v}
    if isinstance(v, datetime.datetime):
        return {"datetime": str(v)}
    if isinstance(v, datetime.date):
        return {"date": str(v)}
    if isinstance(v, datetime.time):
        return {"time": str(v)}
    if isinstance(v, datetime.timedelta):
        return {"timedelta": str(v)}
    return {"other": repr(v)}


def color(c):
    if c is None:
        return None
    if c.type == "rgb":
        return {"rgb": c.rgb}
    if c.type == "theme":
        return {"theme": c.theme, "tint": c.tint}
    if c.type == "indexed":
        return {"indexed": c.indexed}
    return {"auto": True}


def side(s):
    return None if s is None else {"style": s.style, "color": color(s.color)}


def style(c):
    f = c.font
    b = c.border
    a = c.alignment
    p = c.protection
    fill = c.fill
    if getattr(fill, "tagname", "") == "gradientFill":
        fill_d = {"gradient": fill.type, "degree": fill.degree, "left": fill.left,
                  "right": fill.right, "top": fill.top, "bottom": fill.bottom,
                  "stop": [[color(s.color), s.position] for s in fill.stop]}
    else:
        fill_d = {"pattern": fill.patternType, "fg": color(fill.fgColor), "bg": color(fill.bgColor)}
    return {
        "font": {"name": f.name, "sz": f.sz, "b": f.b, "i": f.i, "u": f.u, "strike": f.strike,
                 "color": color(f.color), "vertAlign": f.vertAlign, "scheme": f.scheme,
                 "family": f.family, "charset": f.charset, "outline": f.outline,
                 "shadow": f.shadow, "condense": f.condense, "extend": f.extend},
        "border": {k: side(getattr(b, k)) for k in
                   ("left", "right", "top", "bottom", "diagonal", "vertical", "horizontal")},
        "border_flags": [b.outline, b.diagonalUp, b.diagonalDown],
        "fill": fill_d,
        "alignment": {k: getattr(a, k) for k in
                      ("horizontal", "vertical", "textRotation", "wrapText", "shrinkToFit",
                       "indent", "relativeIndent", "justifyLastLine", "readingOrder")},
        "protection": [p.locked, p.hidden],
        "number_format": c.number_format,
        "quotePrefix": c.quotePrefix if hasattr(c, "quotePrefix") else None,
        "xfId": c._style.xfId if c.has_style else 0,
    }


def dump(path, values):
    wb = openpyxl.load_workbook(path, data_only=values)
    out = {"sheets": [], "sheetnames": wb.sheetnames, "active": wb.active.title,
           "defined": sorted(d.name + "=" + str(d.attr_text) for d in wb.defined_names.definedName)}
    for ws in wb.worksheets + wb.chartsheets:
        s = {"title": ws.title, "kind": type(ws).__name__}
        if s["kind"] == "Worksheet":
            cells = {}
            for row in ws.iter_rows():
                for c in row:
                    if c.value is None and not c.has_style:
                        continue
                    cells[c.coordinate] = {"value": tag(c.value), "style": style(c),
                                           "link": c.hyperlink.target if c.hyperlink else None,
                                           "comment": c.comment.text if c.comment else None}
            s["cells"] = cells
            s["merged"] = sorted(str(r) for r in ws.merged_cells.ranges)
            s["images"] = len(ws._images)
            s["charts"] = len(ws._charts)
            s["validations"] = len(ws.data_validations.dataValidation)
            s["heights"] = {str(k): v.height for k, v in ws.row_dimensions.items() if v.height}
            s["widths"] = {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}
            s["freeze"] = ws.freeze_panes
            s["max"] = [ws.max_row, ws.max_column]
        else:
            s["charts"] = len(ws._charts)
        out["sheets"].append(s)
    return out


def patch(path, part, fn, add=None):
    """Rewrites one part of the package through fn(text) -> text; `add` maps
    names of new parts to their texts."""
    with zipfile.ZipFile(path) as zin:
        items = [(i, zin.read(i.filename)) for i in zin.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for info, data in items:
            if info.filename == part:
                data = fn(data.decode("utf-8")).encode("utf-8")
            zout.writestr(info, data)
        for name, text in (add or {}).items():
            zout.writestr(name, text.encode("utf-8"))


def shared_strings(path, sheet_part):
    """Moves the inline strings of one sheet into a shared-string part."""
    texts = []

    def to_index(m):
        if m.group(1) not in texts:
            texts.append(m.group(1))
        return 't="s"><v>%d</v>' % texts.index(m.group(1))

    patch(path, sheet_part, lambda t: re.sub(r't="inlineStr"><is><t>([^<]*)</t></is>', to_index, t))
    sst = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" '
           'uniqueCount="%d">' % (len(texts), len(texts)) +
           "".join("<si><t>%s</t></si>" % t for t in texts) +
           '<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></si></sst>')
    patch(path, "xl/_rels/workbook.xml.rels", lambda t: t.replace(
        "</Relationships>",
        '<Relationship Id="rIdSst" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>'),
        add={"xl/sharedStrings.xml": sst})
    patch(path, "[Content_Types].xml", lambda t: t.replace(
        "</Types>",
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>'))
    # A cell that shows the rich item.
    patch(path, sheet_part, lambda t: t.replace(
        "</sheetData>", '<row r="7"><c r="A7" t="s"><v>%d</v></c></row></sheetData>' % len(texts)))


def png_bytes():
    from PIL import Image as PImage
    buf = io.BytesIO()
    PImage.new("RGB", (4, 3), (255, 0, 0)).save(buf, format="PNG")
    buf.seek(0)
    return buf


def corpus(folder):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "数据"
    ws.append(["name", "count", "price", "when", "ok"])
    ws.append(["甲", 3, 2.5, datetime.datetime(2024, 1, 2, 3, 4, 5), True])
    ws.append(["  spaced  ", -7, 1e-05, datetime.date(1900, 1, 30), False])
    ws["A4"] = "=not a formula"
    ws["A4"].data_type = "s"
    ws["B4"] = datetime.time(6, 30)
    ws["C4"] = datetime.timedelta(days=1, hours=2)
    ws["D4"] = datetime.datetime(1899, 12, 31)
    ws["E5"] = "=SUM(B2:B3)"
    ws["E6"] = "=A2&\"x\""
    ws["A1"].font = Font(name="Arial", sz=14, b=True, i=True, u="double", color="FFFF0000")
    ws["B1"].fill = PatternFill("solid", fgColor="FF00FF00", bgColor="FF0000FF")
    ws["C1"].fill = GradientFill(type="linear", degree=90, stop=("FF0000", "0000FF"))
    ws["D1"].border = Border(left=Side("thin", color="FF000000"), bottom=Side("double"),
                             diagonal=Side("dashed"), diagonalUp=True)
    ws["E1"].alignment = Alignment(horizontal="center", vertical="top", wrapText=True,
                                   textRotation=45, indent=2)
    ws["E1"].protection = Protection(locked=False, hidden=True)
    ws["C2"].number_format = "0.00"
    ws["B2"].number_format = '[$-804]yyyy"年"m"月"d"日"'
    ws.merge_cells("A8:C9")
    ws["A8"] = "merged"
    ws["F2"] = "link"
    ws["F2"].hyperlink = "https://example.com/a?b=1"
    ws["F3"].comment = Comment("a note", "me")
    ws.row_dimensions[2].height = 30
    ws.column_dimensions["A"].width = 20
    ws.column_dimensions["B"].width = 12.5
    ws.freeze_panes = "B2"
    dv = DataValidation(type="list", formula1='"a,b,c"')
    ws.add_data_validation(dv)
    dv.add("G2:G9")
    ws.add_image(Image(png_bytes()), "H2")
    wb.defined_names.append(DefinedName("prices", attr_text="'数据'!$C$2:$C$3"))
    second = wb.create_sheet("Second")
    for r in range(1, 6):
        second.append([r, r * r, "row %d" % r])
    chart = BarChart()
    chart.add_data(Reference(second, min_col=2, min_row=1, max_row=5))
    cs = wb.create_chartsheet("Chart")
    cs.add_chart(chart)
    wb.active = 1
    main = folder + "/corpus.xlsx"
    wb.save(main)

    def cached(text):
        text = text.replace("<f>SUM(B2:B3)</f><v></v>", "<f>SUM(B2:B3)</f><v>-4</v>")
        text = text.replace("<f>SUM(B2:B3)</f>", "<f>SUM(B2:B3)</f><v>-4</v>", 1) \
            if "<v>-4</v>" not in text else text
        text = re.sub(r'<c r="E6"( s="\d+")?( t="\w+")?><f>(.*?)</f>(<v>.*?</v>)?</c>',
                      lambda m: '<c r="E6"%s t="str"><f>%s</f><v>甲x</v></c>' % (m.group(1) or "", m.group(3)),
                      text)
        # An inline string, and a sheet without a dimension element.
        text = text.replace("</row></sheetData>",
                            '<c r="I9" t="inlineStr"><is><t>inline text</t></is></c></row></sheetData>', 1)
        text = re.sub(r"<dimension [^>]*/>", "", text)
        return text

    patch(main, "xl/worksheets/sheet1.xml", cached)
    shared_strings(main, "xl/worksheets/sheet2.xml")
    # A book in the 1904 calendar.
    wb2 = openpyxl.Workbook()
    wb2.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    wb2.active.append([datetime.datetime(2020, 2, 29, 12), datetime.date(1904, 1, 2), 5])
    wb2.save(folder + "/mac1904.xlsx")


def styled(path, out):
    """Reads FILE and writes, per cell, the dump of its style (for the styler tests)."""
    print(json.dumps({c: style(cell) for ws in openpyxl.load_workbook(path).worksheets
                      for row in ws.iter_rows() for cell in row
                      for c in [ws.title + "!" + cell.coordinate]}, ensure_ascii=False))


def main():
    cmd = sys.argv[1]
    if cmd == "corpus":
        corpus(sys.argv[2])
    elif cmd == "dump":
        print(json.dumps(dump(sys.argv[2], len(sys.argv) > 3), ensure_ascii=False, default=str))
    elif cmd == "styled":
        styled(sys.argv[2], None)


if __name__ == "__main__":
    main()
