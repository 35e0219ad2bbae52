#!/usr/bin/env python3
"""make_large.py PATH MEGABYTES ENCODING: a settings file of about MEGABYTES MB in ENCODING
(cp1254, utf-8, utf-16: little-endian with BOM), lines of store-like length in many sections,
and the store's own sections at the end, so every read scans the whole file."""
import sys

path, megabytes, encoding = sys.argv[1], float(sys.argv[2]), sys.argv[3]
target = int(megabytes * 1_000_000)
unit = 2 if encoding == "utf-16" else 1
tail = ("[BAGLANTI]\r\nDB_ADRES=localhost:d:\\dorvali\\db\\2013.vrm\r\nSUNUCU_IP=localhost\r\n"
        "[YEDEKLEME_SAATLERI]\r\nSAAT1=09:50\r\nSAAT2=18:50\r\n")
lines = []
size = len(tail) * unit
section = 0
while size < target:
    if len(lines) % 40 == 0:
        section += 1
        line = f"[ŞUBE_{section}]\r\n"
    else:
        line = f"ÜRÜN_{len(lines)}=Değer {len(lines) * 7919 % 100000} ığüşöç\r\n"
    lines.append(line)
    size += len(line.encode("utf-8" if encoding == "utf-8" else "cp1254")) * unit
text = "".join(lines) + tail
data = text.encode("utf-16-le") if encoding == "utf-16" else text.encode(encoding)
with open(path, "wb") as f:
    if encoding == "utf-16":
        f.write(b"\xff\xfe")
    f.write(data)
