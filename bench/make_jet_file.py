#!/usr/bin/env python3
"""Writes a large Jet 4 (Access 2000) station file for the import bench.

    bench/make_jet_file.py <template.mdb> <out.mdb> [--passages N] [--seed S]

The template is an older station's Jet 4 file (tests/fixtures/older-station-jet4.mdb). Every page of
it is kept; its 数据表 keeps its rows and gets new ones, IDs following the last, until it holds N
passages (default 300000). The new rows go on new data pages at the end of the file, laid out as
Jet 4 lays out a data page (header, row offsets, rows from the end of the page down: column count,
fixed columns, variable columns as UCS-2, end offset, variable offsets in reverse, their count,
null mask). The table definition then records the new row count and the next autonumber; the
table's page usage map (an indirect map: a usage map page for each 32,736 pages) gets a bit for each
new page; the database's own map of free pages loses them. The table's primary key index is dropped
from the definition (its leaf pages would no longer reach every row; the import reads rows, not
indexes), so the file is a table without a key, which Jet allows.

The other station tables are the template's. The values are deterministic for a seed.
Read it back with mdbtools: mdb-count out.mdb 数据表; mdb-export out.mdb 数据表.
"""

import argparse
import random
import struct
import sys

PAGE = 4096
DATA_PAGE = 0x01
TDEF_PAGE = 0x02
MAP_PAGE = 0x05
ROWS_AT = 12  # Jet 4: the row count of a data page, then its row offsets
DELETED = 0xC000
OFFSET_MASK = 0x1FFF
TYPE_LONG, TYPE_DOUBLE, TYPE_DATETIME, TYPE_TEXT = 0x04, 0x07, 0x08, 0x0A


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


class Table:
    """The parts of a Jet 4 table definition (one page) this tool reads and rewrites."""

    def __init__(self, page_no, page):
        self.page_no = page_no
        p = bytes(page)
        if p[0] != TDEF_PAGE or u32(p, 4) != 0:
            raise SystemExit("the table definition spans pages; not handled")
        self.length = u32(p, 8)
        self.rows = u32(p, 16)
        self.autonumber = u32(p, 20)
        self.num_var = u16(p, 43)
        self.num_cols = u16(p, 45)
        self.num_idx = u32(p, 47)
        self.num_real_idx = u32(p, 51)
        self.used_map = u32(p, 55)
        o = 63
        self.real_idx_head = (o, o + 12 * self.num_real_idx)
        o += 12 * self.num_real_idx
        self.columns = []
        for _ in range(self.num_cols):
            c = p[o : o + 25]
            self.columns.append(
                {
                    "type": c[0],
                    "num": u16(c, 5),
                    "var": u16(c, 7),
                    "flags": c[15],
                    "fixed": u16(c, 21),
                    "len": u16(c, 23),
                }
            )
            o += 25
        for c in self.columns:
            n = u16(p, o)
            c["name"] = p[o + 2 : o + 2 + n].decode("utf-16-le")
            o += 2 + n
        start = o
        o += 52 * self.num_real_idx + 28 * self.num_idx
        for _ in range(self.num_idx):
            o += 2 + u16(p, o)
        self.index_part = (start, o)
        self.page = p

    def without_indexes(self, rows, autonumber):
        """The definition page with the given counts and no indexes."""
        p = self.page
        a, b = self.real_idx_head
        c, d = self.index_part
        body = p[:a] + p[b:c] + p[d : self.length]
        out = bytearray(body + bytes(PAGE - len(body)))
        struct.pack_into("<I", out, 8, len(body))
        struct.pack_into("<H", out, 2, PAGE - len(body) - 8)
        struct.pack_into("<I", out, 16, rows)
        struct.pack_into("<I", out, 20, autonumber)
        struct.pack_into("<I", out, 47, 0)
        struct.pack_into("<I", out, 51, 0)
        return out


def row_bytes(table, values):
    """One Jet 4 row: values by column name, None for NULL."""
    cols = table.columns
    fixed_len = max((c["fixed"] + c["len"] for c in cols if c["flags"] & 0x01), default=0)
    fixed = bytearray(fixed_len)
    null_mask = bytearray((len(cols) + 7) // 8)
    var_cols = sorted((c for c in cols if not c["flags"] & 0x01), key=lambda c: c["var"])
    for i, c in enumerate(cols):
        v = values.get(c["name"])
        if v is None:
            continue
        null_mask[i // 8] |= 1 << (i % 8)
        if not c["flags"] & 0x01:
            continue
        if c["type"] == TYPE_LONG:
            struct.pack_into("<i", fixed, c["fixed"], v)
        elif c["type"] in (TYPE_DOUBLE, TYPE_DATETIME):
            struct.pack_into("<d", fixed, c["fixed"], v)
        else:
            raise SystemExit("column type %#x not handled" % c["type"])
    head = struct.pack("<H", len(cols)) + bytes(fixed)
    data = bytearray()
    offsets = []
    for c in var_cols:
        offsets.append(len(head) + len(data))
        v = values.get(c["name"])
        if v is not None:
            if c["type"] != TYPE_TEXT:
                raise SystemExit("column type %#x not handled" % c["type"])
            data += v.encode("utf-16-le")
    eod = len(head) + len(data)
    tail = struct.pack("<H", eod)
    for o in reversed(offsets):
        tail += struct.pack("<H", o)
    tail += struct.pack("<H", len(var_cols)) + bytes(null_mask)
    return head + bytes(data) + tail


def data_pages(rows, tdef_page):
    """Packs rows into Jet 4 data pages of the table; yields each page."""
    page = None
    for r in rows:
        if page is None or page["free"] < len(r) + 2:
            if page is not None:
                yield finish(page, tdef_page)
            page = {"rows": [], "free": PAGE - 14}
        page["rows"].append(r)
        page["free"] -= len(r) + 2
    if page is not None:
        yield finish(page, tdef_page)


def finish(page, tdef_page):
    out = bytearray(PAGE)
    out[0], out[1] = DATA_PAGE, 0x01
    struct.pack_into("<H", out, 2, page["free"])
    struct.pack_into("<I", out, 4, tdef_page)
    struct.pack_into("<H", out, ROWS_AT, len(page["rows"]))
    end = PAGE
    for i, r in enumerate(page["rows"]):
        start = end - len(r)
        out[start:end] = r
        struct.pack_into("<H", out, ROWS_AT + 2 + 2 * i, start)
        end = start
    return bytes(out)


def row_of(pages, pointer):
    """(page number, start, end) of the row a Jet row pointer (page << 8 | row) names."""
    pg, row = pointer >> 8, pointer & 0xFF
    p = pages[pg]
    start = u16(p, ROWS_AT + 2 + 2 * row) & OFFSET_MASK
    end = PAGE if row == 0 else u16(p, ROWS_AT + 2 * row) & OFFSET_MASK
    return pg, start, end


PROVINCES = "粤闽琼桂湘赣沪浙苏鲁"
TYPES = [("小型车", 15.0), ("中型车", 25.0), ("大型车", 40.0), ("摩托车", 5.0), ("货车(超长)", 60.5)]
CLERKS = ["张三", "li'si", "管理员"]


def passage(rng, i):
    """The values of passage `i` (IDs from 1): a vehicle about every two minutes from 2019-03-01."""
    kind, fee = TYPES[rng.randrange(len(TYPES))]
    over = rng.choice([0.0] * 9 + [round(rng.uniform(0.5, 9.5), 1)]) if kind != "摩托车" else 0.0
    over_fee = round(over * 1.5, 2)
    entered = 43527.0 + i * (2.0 / 1440.0) + rng.randrange(60) / 86400.0
    v = {
        "ID": i,
        "ID卡号": "%06d" % i,
        "车牌号": "%sB%05d" % (PROVINCES[rng.randrange(len(PROVINCES))], rng.randrange(100000)),
        "车辆类型": kind,
        "车型费用": fee,
        "超重额度": over,
        "超重费用": over_fee,
        "总收费额": fee + over_fee,
        "备注": "" if rng.randrange(20) else "补票",
        "进入时间": entered,
        "操作员": CLERKS[rng.randrange(len(CLERKS))],
    }
    if rng.randrange(3) == 0:
        v["离开时间"] = entered + rng.randrange(5, 240) / 1440.0
        v["总额"] = v["总收费额"]
        v["免收金额"] = 0.0
        v["放行员"] = CLERKS[rng.randrange(len(CLERKS))]
    if rng.randrange(10) == 0:
        v["车主电话"] = "13%09d" % rng.randrange(10**9)
        v["车主名字"] = "车主%d" % rng.randrange(1000)
    return v


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("template")
    ap.add_argument("out")
    ap.add_argument("--passages", type=int, default=300000)
    ap.add_argument("--seed", type=int, default=18)
    ap.add_argument("--table", default="数据表")
    a = ap.parse_args()

    src = open(a.template, "rb").read()
    if len(src) % PAGE or src[0x14] != 1:
        raise SystemExit("the template is no Jet 4 file")
    pages = [bytearray(src[i : i + PAGE]) for i in range(0, len(src), PAGE)]
    table = None
    for n, p in enumerate(pages):
        if p[0] == TDEF_PAGE and u32(p, 4) == 0 and p[40] == 0x4E:
            t = Table(n, p)
            if [c["name"] for c in t.columns][:2] == ["ID", "ID卡号"] and any(
                c["name"] == "总收费额" for c in t.columns
            ):
                table = t
                break
    if table is None:
        raise SystemExit("no passages table in the template")
    if table.rows > a.passages:
        raise SystemExit("the template holds more rows than asked for")

    # The table's page usage map: an indirect map (type 1) of usage map pages.
    mpg, mstart, mend = row_of(pages, table.used_map)
    usage = pages[mpg][mstart:mend]
    if usage[0] != 1:
        raise SystemExit("the table's usage map is not an indirect one; not handled")
    per_map_page = (PAGE - 4) * 8
    map_pages = [u32(usage, 1 + 4 * k) for k in range((len(usage) - 1) // 4)]

    # The new rows, on pages from the end of the file.
    rng = random.Random(a.seed)
    first = table.autonumber + 1
    new_rows = (row_bytes(table, passage(rng, i)) for i in range(first, first + a.passages - table.rows))
    new_pages = list(data_pages(new_rows, table.page_no))
    first_new = len(pages)
    last = first_new + len(new_pages) - 1
    need = last // per_map_page + 1
    for k in range(need):
        if map_pages[k] == 0:
            # A further usage map page at the end of the file, listed in the indirect map.
            m = bytearray(PAGE)
            m[0], m[1] = MAP_PAGE, 0x01
            new_pages.append(bytes(m))
            map_pages[k] = first_new + len(new_pages) - 1
            struct.pack_into("<I", usage, 1 + 4 * k, map_pages[k])
    pages[mpg][mstart:mend] = usage
    pages.extend(bytearray(p) for p in new_pages)
    for n in range(first_new, last + 1):
        m = pages[map_pages[n // per_map_page]]
        bit = n % per_map_page
        m[4 + bit // 8] |= 1 << (bit % 8)

    # The definition: the new counts, and no index. The index's usage map row goes.
    for i in range(table.num_real_idx):
        o = table.index_part[0] + 52 * i
        pointer = u32(table.page, o + 34)
        ipg, _, _ = row_of(pages, pointer)
        row = pointer & 0xFF
        at = ROWS_AT + 2 + 2 * row
        struct.pack_into("<H", pages[ipg], at, u16(pages[ipg], at) | DELETED)
    pages[table.page_no] = table.without_indexes(a.passages, first + a.passages - table.rows - 1)

    # The database's map of free pages (page 1, a type 0 map): the new pages are in use.
    gpg, gstart, gend = row_of(pages, 1 << 8)
    g = pages[gpg]
    if g[gstart] == 0:
        base = u32(g, gstart + 1)
        for n in range(first_new, len(pages)):
            bit = n - base
            if 0 <= bit < (gend - gstart - 5) * 8:
                g[gstart + 5 + bit // 8] &= ~(1 << (bit % 8)) & 0xFF

    with open(a.out, "wb") as f:
        for p in pages:
            f.write(p)
    print(
        "%s: %d passages in %s (%d new data pages), %d pages, %.1f MB"
        % (a.out, a.passages, a.table, last - first_new + 1, len(pages), len(pages) * PAGE / 1e6)
    )


if __name__ == "__main__":
    sys.exit(main())
