"""Writes a deterministic stand-in for a database backup: 8 KiB pages of text-like records,
random (blob-like) pages and mostly empty pages. Not a real Firebird backup."""
import random
import sys

PAGE = 8192


def record_page(rng, n):
    rows = []
    size = 0
    while size < PAGE:
        row = "%08d|URUN %05d|%s|%d.%04d|%s;" % (
            n, rng.randrange(100000), rng.choice(("ADET", "KG", "LT", "PAKET")),
            rng.randrange(10000), rng.randrange(10000), "Ürün açıklaması %d" % rng.randrange(500))
        rows.append(row)
        size += len(row.encode())
        n += 1
    return "".join(rows).encode()[:PAGE]


def main():
    path, megabytes = sys.argv[1], int(sys.argv[2])
    rng = random.Random(2013)
    pages = megabytes * 1000 * 1000 // PAGE
    with open(path, "wb") as out:
        for n in range(pages):
            kind = rng.random()
            if kind < 0.60:
                out.write(record_page(rng, n * 40))
            elif kind < 0.80:
                out.write(rng.randbytes(PAGE))
            else:
                out.write(n.to_bytes(8, "little") + bytes(PAGE - 8))


main()
