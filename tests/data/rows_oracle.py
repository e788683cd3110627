"""The reference writer of the row recorder tests: writes rows as python3's
csv and json modules write them, in the row recorder's file formats.

    rows_oracle.py KIND OUT DATA [ENCODING]
                                   KIND: csv, txt, jsonl or json; DATA holds
                                   a Python expression of the list of rows
                                   (nan and inf name the special floats);
                                   ENCODING of the file, utf-8 if none.

Each row of a csv, txt or jsonl file is appended by its own open, as a
recorder writing batches of one row does; the json file is written whole.
"""
import csv
import json
import sys


def clean(v):
    if v is None or isinstance(v, (bool, int, float, str)):
        return v
    return str(v)


def values(row):
    return list(row.values()) if isinstance(row, dict) else list(row)


def main():
    kind, out, data = sys.argv[1:4]
    encoding = sys.argv[4] if len(sys.argv) > 4 else "utf-8"
    with open(data, encoding="utf-8") as f:
        rows = eval(f.read(), {"nan": float("nan"), "inf": float("inf")})
    if kind == "csv":
        for r in rows:
            with open(out, "a", newline="", encoding=encoding) as f:
                csv.writer(f).writerow([clean(v) for v in values(r)])
    elif kind == "txt":
        for r in rows:
            with open(out, "a", encoding=encoding) as f:
                f.write(" ".join(str(v) for v in values(r)) + "\n")
    elif kind == "jsonl":
        for r in rows:
            with open(out, "a", encoding=encoding) as f:
                f.write(json.dumps(r) + "\n")
    elif kind == "json":
        doc = []
        for r in rows:
            if isinstance(r, dict):
                doc.append({k: clean(v) for k, v in r.items()})
            else:
                doc.append([clean(v) for v in r])
        with open(out, "w", encoding=encoding) as f:
            json.dump(doc, f)
    else:
        raise SystemExit("unknown kind " + kind)


main()
