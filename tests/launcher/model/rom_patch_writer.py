#!/usr/bin/env python3
"""IPS, IPS32 and BPS patch writers for the patch tests, written from the
formats' own tables so that the tests do not check the C++ against itself.

  rom_patch_writer.py fixtures DIR               test fixtures (run by ctest)
  rom_patch_writer.py ips OUT OFFSET:HEX ...     IPS records (hex offset, hex bytes)
  rom_patch_writer.py bps SOURCE TARGET OUT      BPS turning SOURCE into TARGET

A fixture pack is zlib data behind its unpacked size (8 bytes, little-endian);
unpacked, it is a row of cases, each four fields: name, source, patch,
target, every field a 4-byte little-endian length and its bytes. A case named
"NAME@N" holds what the first N bytes of case NAME's patch make.
"""

import os
import random
import struct
import sys
import zlib

# ---------------------------------------------------------------- IPS, IPS32


def _ips_offset(offset, width):
    """An offset that reads as the end marker would end the patch there."""
    assert 0 <= offset < 1 << (8 * width)
    field = offset.to_bytes(width, "big")
    assert field != (b"EOF" if width == 3 else b"EEOF"), "offset %#x reads as the end marker" % offset
    return field


def ips_record(offset, data, width=3):
    assert 0 < len(data) <= 0xFFFF
    return _ips_offset(offset, width) + struct.pack(">H", len(data)) + bytes(data)
    return offset.to_bytes(width, "big") + struct.pack(">H", len(data)) + bytes(data)


def ips_run(offset, length, value, width=3):
    assert 0 <= length <= 0xFFFF
    return _ips_offset(offset, width) + b"\0\0" + struct.pack(">HB", length, value)


def ips_file(records, width=3, end=True):
    """The magic, the records and (unless `end` is false) the end marker."""
    magic, marker = (b"PATCH", b"EOF") if width == 3 else (b"IPS32", b"EEOF")
    return magic + b"".join(records) + (marker if end else b"")


def ips_encode(source, target, width=3, rng=None):
    """Records turning `source` into `target` (never shorter), and for each
    record the image once it and those before it are written. With `rng`,
    empty runs that change nothing are mixed in."""
    assert len(target) >= len(source)
    base = bytes(source) + bytes(len(target) - len(source))  # the gap reads as zero
    changed = [a != b for a, b in zip(target, base)]
    if len(target) > len(source):
        changed[-1] = True  # something must reach the new end
    image = bytearray(source)
    records, images = [], []

    def emit(record, start, stop):
        records.append(record)
        if stop > len(image):
            image.extend(bytes(stop - len(image)))
        image[start:stop] = target[start:stop]
        images.append(bytes(image))

    def same_run(at, stop):
        n = 1
        while at + n < stop and n < 0xFFFF and target[at + n] == target[at]:
            n += 1
        return n

    i = 0
    while i < len(target):
        if not changed[i]:
            i += 1
            continue
        j = i
        while j < len(target) and changed[j]:
            j += 1
        k = i
        while k < j:
            run = same_run(k, j)
            if run >= 6:
                emit(ips_run(k, run, target[k], width), k, k + run)
                k += run
                continue
            m = k + 1
            while m < j and m - k < 0xFFFF and same_run(m, j) < 6:
                m += 1
            emit(ips_record(k, target[k:m], width), k, m)
            k = m
        if rng and rng.random() < 0.2:
            records.append(ips_run(rng.randrange(len(target) + 64), 0, rng.randrange(256), width))
            images.append(bytes(image))
        i = j
    assert bytes(image) == bytes(target)
    return records, images


# ---------------------------------------------------------------------- BPS


def bps_number(n):
    """A BPS number: 7 bits a byte, low group first, the last byte flagged,
    one step less for every byte that is not the last."""
    assert n >= 0
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        if n == 0:
            out.append(0x80 | low)
            return bytes(out)
        out.append(low)
        n -= 1


def bps_signed(step):
    return bps_number(abs(step) << 1 | (1 if step < 0 else 0))


SOURCE_READ, TARGET_READ, SOURCE_COPY, TARGET_COPY = range(4)


def bps_action(kind, length):
    return bps_number((length - 1) << 2 | kind)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def bps_file(source, target, actions, metadata=b"", source_size=None, target_size=None, source_crc=None,
             target_crc=None, header=None):
    """Magic, header, metadata, the given action bytes and the footer; every
    field may be overridden to make a broken patch."""
    if header is None:
        header = (bps_number(len(source) if source_size is None else source_size) +
                  bps_number(len(target) if target_size is None else target_size) +
                  bps_number(len(metadata)) + metadata)
    body = b"BPS1" + header + actions
    body += le32(zlib.crc32(source) if source_crc is None else source_crc)
    body += le32(zlib.crc32(target) if target_crc is None else target_crc)
    return body + le32(zlib.crc32(body))


def bps_linear(source, target, metadata=b""):
    """Source reads where the target repeats the source in place, target
    reads for the rest."""
    out, i = bytearray(), 0
    while i < len(target):
        j = i
        while j < len(target) and j < len(source) and target[j] == source[j]:
            j += 1
        if j - i >= 4 or (j > i and j == len(target)):
            out += bps_action(SOURCE_READ, j - i)
            i = j
            continue
        j = i + 1
        while j < len(target) and not (j + 4 <= min(len(source), len(target)) and
                                       target[j:j + 4] == source[j:j + 4]):
            j += 1
        out += bps_action(TARGET_READ, j - i) + target[i:j]
        i = j
    return bps_file(source, target, bytes(out), metadata)


def _match(a, ai, b, bi, limit):
    n = 0
    while n < limit and ai + n < len(a) and a[ai + n] == b[bi + n]:
        n += 1
    return n


def bps_delta(source, target, metadata=b""):
    """Greedy delta: the longest of a source read, a source copy or a target
    copy (overlapping its own output where the target repeats) at each
    position, found through 4-byte keys; target reads in between."""
    src_keys, tgt_keys = {}, {}
    for p in range(len(source) - 3):
        src_keys.setdefault(bytes(source[p:p + 4]), []).append(p)
    out, literal = bytearray(), bytearray()
    pos, src_cursor, tgt_cursor = 0, 0, 0

    def flush():
        nonlocal literal
        if literal:
            out.extend(bps_action(TARGET_READ, len(literal)) + literal)
            literal = bytearray()

    while pos < len(target):
        rest = len(target) - pos
        best = (0, -1, 0)
        if pos < len(source):
            best = max(best, (_match(source, pos, target, pos, rest), SOURCE_READ, pos))
        key = bytes(target[pos:pos + 4])
        for p in src_keys.get(key, [])[-6:]:
            best = max(best, (_match(source, p, target, pos, rest), SOURCE_COPY, p))
        candidates = tgt_keys.get(key, [])[-6:] + ([pos - 1] if pos > 0 else [])
        for p in candidates:  # p < pos: the copy may run into what it writes
            best = max(best, (_match(target, p, target, pos, rest), TARGET_COPY, p))
        length, kind, at = best
        if length < 4:
            literal.append(target[pos])
            if pos + 4 <= len(target):
                tgt_keys.setdefault(key, []).append(pos)
            pos += 1
            continue
        flush()
        out += bps_action(kind, length)
        if kind == SOURCE_COPY:
            out += bps_signed(at - src_cursor)
            src_cursor = at + length
        elif kind == TARGET_COPY:
            out += bps_signed(at - tgt_cursor)
            tgt_cursor = at + length
        for q in range(pos, pos + length):
            if q + 4 <= len(target):
                tgt_keys.setdefault(bytes(target[q:q + 4]), []).append(q)
        pos += length
    flush()
    return bps_file(source, target, bytes(out), metadata)


# ----------------------------------------------------------------- fixtures


class Pack:
    def __init__(self):
        self.rows = bytearray()
        self.names = set()

    def add(self, name, source, patch, target=b""):
        assert name not in self.names, name
        self.names.add(name)
        for field in (name.encode(), source, patch, target):
            self.rows += struct.pack("<I", len(field)) + bytes(field)

    def write(self, path):
        data = bytes(self.rows)
        with open(path + ".tmp", "wb") as f:
            f.write(struct.pack("<Q", len(data)) + zlib.compress(data, 6))
        os.replace(path + ".tmp", path)


def noise(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def add_ips_with_cuts(pack, name, source, records, images, width):
    """The whole patch and every cut that ends on a record's end."""
    patch = ips_file(records, width)
    pack.add(name, source, patch, images[-1] if images else source)
    pos = 5
    for record, image in zip(records, images):
        pos += len(record)
        if pos >= 5 + width:  # shorter than magic and marker is refused
            pack.add("%s@%d" % (name, pos), source, patch[:pos], image)


def named_cases(pack):
    rng = random.Random(61)
    src = noise(rng, 64)

    def put(image, at, data):
        image = bytearray(image)
        if at + len(data) > len(image):
            image.extend(bytes(at + len(data) - len(image)))
        image[at:at + len(data)] = data
        return bytes(image)

    # IPS and IPS32
    pack.add("ips_eof_only", src, ips_file([]), src)
    pack.add("ips_extend_gap", src, ips_file([ips_record(80, b"\x11\x22")]), put(src, 80, b"\x11\x22"))
    no_end = ips_file([ips_record(3, b"AB"), ips_run(10, 4, 0x5A)], end=False)
    pack.add("ips_no_end_marker", src, no_end, put(put(src, 3, b"AB"), 10, b"\x5A" * 4))
    pack.add("ips_cut_record", src, no_end[:-1])
    pack.add("ips_cut_offset", src, ips_file([ips_record(3, b"AB")], end=False) + b"\x00\x00")
    pack.add("ips_run_length_zero", src, ips_file([ips_run(4, 0, 0x77), ips_run(1000, 0, 0x77)]), src)
    pack.add("ips_run", src, ips_file([ips_run(60, 8, 0xEE)]), put(src, 60, b"\xEE" * 8))
    pack.add("ips_after_end_marker", src, ips_file([ips_record(0, b"Z")]) + b"\x00\x00\x10", put(src, 0, b"Z"))
    pack.add("ips_empty_source", b"", ips_file([ips_record(2, b"xy")]), b"\0\0xy")
    pack.add("ips32_offset_above_16mib", b"", ips_file([ips_record(0x1000001, b"\xAB\xCD", 4)], 4),
             put(b"", 0x1000001, b"\xAB\xCD"))
    pack.add("ips32_run_at_4gib", b"", ips_file([ips_run(0xFFFFFFF0, 0xFFFF, 0xAA, 4)], 4))
    pack.add("ips32_wrapping_end", b"", ips_file([ips_record(0xFFFFFFFF, b"\x01\x02", 4)], 4))
    pack.add("ips_four_bytes", src, b"PATC")
    pack.add("ips_magic_only", src, b"PATCH")
    # Results at and one past a limit of 4,096 bytes.
    pack.add("limit_ips_4096", b"", ips_file([ips_record(4095, b"!")]), put(b"", 4095, b"!"))
    pack.add("limit_ips_4097", b"", ips_file([ips_record(4095, b"!!")]))
    pack.add("limit_ips_source_4097", bytes(4097), ips_file([]))
    big = noise(rng, 4096)
    pack.add("limit_bps_4096", b"", bps_file(b"", big, bps_action(TARGET_READ, 4096) + big), big)
    big1 = big + b"!"
    pack.add("limit_bps_4097", b"", bps_file(b"", big1, bps_action(TARGET_READ, 4097) + big1))

    # BPS
    tgt = put(src[:40], 40, b"new tail")
    pack.add("bps_four_bytes", src, b"BPS1")
    pack.add("bps_other_source", src, bps_linear(noise(rng, 64), tgt))
    pack.add("bps_with_metadata", src, bps_linear(src, tgt, b"<meta>made by the tests</meta>"), tgt)
    pack.add("bps_empty_source", b"", bps_linear(b"", b"hello"), b"hello")
    pack.add("bps_empty_target", src, bps_file(src, b"", b""), b"")
    overlap = b"Q" * 9
    pack.add("bps_target_copy_onto_last_byte", src,
             bps_file(src, overlap, bps_action(TARGET_READ, 1) + b"Q" + bps_action(TARGET_COPY, 8) + bps_signed(0)),
             overlap)
    period = b"abc" * 7 + b"a"
    pack.add("bps_target_copy_period_three", src,
             bps_file(src, period, bps_action(TARGET_READ, 3) + b"abc" + bps_action(TARGET_COPY, 19) + bps_signed(0)),
             period)
    moved = src[32:48] + src[0:16] + src[8:12]
    pack.add("bps_source_copy_steps", src,
             bps_file(src, moved, bps_action(SOURCE_COPY, 16) + bps_signed(32) + bps_action(SOURCE_COPY, 16) +
                      bps_signed(-48) + bps_action(SOURCE_COPY, 4) + bps_signed(-8)), moved)
    lin = bps_linear(src, tgt)
    acts = lin[4 + len(bps_number(64) + bps_number(len(tgt)) + bps_number(0)):-12]
    pack.add("bps_trailing_bytes", src, bps_file(src, tgt, acts + b"\x80"))
    bad = bytearray(lin)
    bad[-1] ^= 1
    pack.add("bps_bad_patch_crc", src, bytes(bad))
    pack.add("bps_bad_target_crc", src, bps_file(src, tgt, acts, target_crc=zlib.crc32(tgt) ^ 1))
    pack.add("bps_declared_source_size", src, bps_file(src, tgt, acts, source_size=63))
    pack.add("bps_metadata_past_footer", src,
             bps_file(src, tgt, b"", header=bps_number(64) + bps_number(len(tgt)) + bps_number(5) + b"abc"))
    pack.add("bps_action_past_target", src, bps_file(src, b"ab", bps_action(TARGET_READ, 3) + b"abc"))
    pack.add("bps_source_read_past_source", src, bps_file(src, src + b"x", bps_action(SOURCE_READ, 65)))
    pack.add("bps_target_read_past_footer", src, bps_file(src, b"abcd", bps_action(TARGET_READ, 4) + b"ab"))
    pack.add("bps_source_copy_before_start", src, bps_file(src, b"abcd", bps_action(SOURCE_COPY, 4) + bps_signed(-1)))
    pack.add("bps_source_copy_past_end", src, bps_file(src, b"abcd", bps_action(SOURCE_COPY, 4) + bps_signed(61)))
    pack.add("bps_target_copy_at_output", src,
             bps_file(src, b"ab", bps_action(TARGET_READ, 1) + b"a" + bps_action(TARGET_COPY, 1) + bps_signed(1)))
    pack.add("bps_target_copy_first", src, bps_file(src, b"ab", bps_action(TARGET_COPY, 2) + bps_signed(0)))
    far = (1 << 63) - 1
    pack.add("bps_step_past_2_63", src,
             bps_file(src, src[:11], bps_action(SOURCE_COPY, 10) + bps_signed(0) + bps_action(SOURCE_COPY, 1) +
                      bps_signed(far)))
    pack.add("bps_step_back_2_63", src,
             bps_file(src, src[:11], bps_action(TARGET_READ, 10) + src[:10] + bps_action(TARGET_COPY, 1) +
                      bps_signed(-far)))
    pack.add("bps_cursor_plus_length_wraps", src,
             bps_file(src, b"ab", bps_action(SOURCE_COPY, 2) + bps_signed(far)))
    pack.add("bps_target_size_2_40", src, bps_file(src, b"", b"", target_size=1 << 40))
    eleven = bytes([0x00] * 10 + [0x80])
    pack.add("bps_number_eleven_bytes", src,
             bps_file(src, b"", b"", header=bps_number(64) + eleven + bps_number(0)))
    pack.add("bps_number_2_64", src, bps_file(src, b"", b"", header=bps_number(64) + bps_number(1 << 64) + b"\x80"))
    pack.add("bps_number_2_64_less_1", src,
             bps_file(src, b"", b"", header=bps_number(64) + bps_number((1 << 64) - 1) + b"\x80"))

    # Fixtures that the cuts and the flips start from.
    base = noise(rng, 300)
    grown = bytearray(base + bytes(40) + noise(rng, 20))
    grown[10:30] = noise(rng, 20)
    grown[100:140] = b"\x42" * 40
    grown[200] ^= 0xFF
    grown = bytes(grown)
    for name, width in (("ips_mixed", 3), ("ips32_mixed", 4)):
        records, images = ips_encode(base, grown, width)
        records.insert(1, ips_run(5000, 0, 0, width))
        images.insert(1, images[0])
        add_ips_with_cuts(pack, name, base, records, images, width)
    edited = base[50:150] + b"\x07" * 30 + base[0:60] + noise(rng, 12) + base[200:260] * 2
    pack.add("bps_linear_mixed", base, bps_linear(base, grown, b"meta"), grown)
    pack.add("bps_delta_mixed", base, bps_delta(base, edited), edited)


def random_pair(rng, index):
    """A source and a target: even pairs only overwrite and extend (what IPS
    can say), odd pairs move, repeat, insert and drop pieces."""
    source = noise(rng, rng.choice([0, rng.randrange(1, 64), rng.randrange(64, 1500)]))
    if index % 2 == 0:
        target = bytearray(source)
        if rng.random() < 0.5:
            target += bytes(rng.randrange(40)) + noise(rng, rng.randrange(40))
        for _ in range(rng.randrange(1, 12)):
            if not target:
                target += noise(rng, rng.randrange(1, 30))
            at = rng.randrange(len(target))
            piece = noise(rng, rng.randrange(1, 20)) if rng.random() < 0.6 else bytes([rng.randrange(256)]) * 20
            target[at:at + len(piece)] = piece
        return source, bytes(target)
    target = bytearray()
    while len(target) < rng.randrange(1, 1500) or not target:
        op = rng.randrange(5)
        if op == 0 and source:
            at = rng.randrange(len(source))
            target += source[at:at + rng.randrange(1, 200)]
        elif op == 1 and len(target) < len(source):  # source in place
            target += source[len(target):len(target) + rng.randrange(1, 200)]
        elif op == 2:
            target += bytes([rng.randrange(256)]) * rng.randrange(3, 60)
        elif op == 3 and target:
            period = rng.randrange(1, min(len(target), 16) + 1)
            for _ in range(rng.randrange(1, 40)):
                target.append(target[-period])
        else:
            target += noise(rng, rng.randrange(1, 30))
    return source, bytes(target)


def random_cases(pack, count=1000):
    rng = random.Random(6140)
    for i in range(count):
        source, target = random_pair(rng, i)
        if len(target) >= len(source):
            for kind, width in (("ips", 3), ("ips32", 4)):
                records, _ = ips_encode(source, target, width, rng)
                pack.add("random_%d_%s" % (i, kind), source, ips_file(records, width, rng.random() < 0.8), target)
        pack.add("random_%d_bps_linear" % i, source, bps_linear(source, target, noise(rng, rng.randrange(3))), target)
        pack.add("random_%d_bps_delta" % i, source, bps_delta(source, target), target)


def write_fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    named = Pack()
    named_cases(named)
    named.write(os.path.join(folder, "named.pack"))
    rand = Pack()
    random_cases(rand)
    rand.write(os.path.join(folder, "random.pack"))


def main(argv):
    if len(argv) == 3 and argv[1] == "fixtures":
        write_fixtures(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] == "ips":
        records = []
        for item in argv[3:]:
            offset, _, data = item.partition(":")
            records.append(ips_record(int(offset, 16), bytes.fromhex(data)))
        with open(argv[2], "wb") as f:
            f.write(ips_file(records))
        return 0
    if len(argv) == 5 and argv[1] == "bps":
        with open(argv[2], "rb") as f:
            source = f.read()
        with open(argv[3], "rb") as f:
            target = f.read()
        with open(argv[4], "wb") as f:
            f.write(bps_delta(source, target))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
