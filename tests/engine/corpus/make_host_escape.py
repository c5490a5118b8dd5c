#!/usr/bin/env python3
"""Writes the hand-made jobs of the host-based escape-coded streams that no Debian driver writes
(HBP, TCPL, Panasonic, IPDL, Canon UFR, Brother, Printronix) into corpus/<entry>/. Each job is
built the way the printer expects it, with raster data that holds marker bytes by chance, so a
scanner that does not step over its blocks miscounts. The tests hold the expected results."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261212)


def noise(n, salt=b""):
    # Raster-like data with the stream's own marker bytes sprinkled in.
    data = bytearray(rng.getrandbits(8) for _ in range(n))
    for i in range(0, max(0, n - len(salt)), 97):
        data[i:i + len(salt)] = salt
    return bytes(data)


def write(entry, name, data):
    os.makedirs(os.path.join(HERE, entry), exist_ok=True)
    with open(os.path.join(HERE, entry, name), "wb") as f:
        f.write(data)


# HBP: "@G" + BE24 length blocks, "@F" ends a page; leading NULs.
job = bytearray(b"\0" * 16)
for page in range(3):
    for _ in range(4):
        d = noise(700, b"@F")
        job += b"@G" + struct.pack(">I", len(d))[1:] + d
    job += b"@F"
write("HBP", "hbp_3p.prn", job)

# TCPL: ESC E copies, ESC T duplex, ESC P raster blocks (colour flag at +4, three numbers, a
# length), ESC U ends a page.
job = bytearray(b"\x1bE2\r\x1bT1\x1bB0")
for page in range(2):
    for _ in range(3):
        d = noise(500, b"\x1bU")
        job += b"\x1bPRG0;4800;6600;8;%d;" % len(d) + d
    job += b"\x1bU"
job += b"\x1bE3\r"
write("TCPL", "tcpl_color_duplex_2p.prn", job)
job = bytearray(b"\x1bE1\r\x1bT0")
d = noise(400, b"\x1bU")
job += b"\x1bPRG1;4800;6600;1;%d;" % len(d) + d + b"\x1bU"
write("TCPL", "tcpl_mono_1p.prn", job)

# Panasonic: ESC <LE16 argument size> <letter> commands; an empty page (p then q) is not counted.
job = bytearray(b"\x1b\x02\x00k\x14" + b"\x1b\x02\x00u" + b"\x1b\x03\x00O" + struct.pack("<H", 2))
for page in range(3):
    job += b"\x1b\x01\x00p" + bytes(rng.getrandbits(7) for _ in range(600))
job += b"\x1b\x01\x00p\x1b\x01\x00q"
write("PANASONIC", "panasonic_a4_duplex_3p.prn", job)

# IPDL: a 60-byte job header (copies at 19, colour mode at 59), a size record, pages 0F "AU".
head = bytearray(60)
head[0:4] = b"IPDL"
head[19] = 2
head[59] = 15
job = bytearray(head)
job += b"\x01A\x00\x07\x00\x00\x02@\x00\x03" + struct.pack(">HH", 4656, 6756)
for page in range(2):
    job += bytes(rng.choice(b"\x10\x20\x30\x40\x50") for _ in range(300)) + b"\x0fAU\x00"
write("IPDL", "ipdl_color_2p.prn", job)

# Canon UFR: ESC "[sop" starts a page, its length and width less 118 as text in 1/600 inch at +14
# and +27; ESC "+" n blocks of n bytes.
def ufr_page(length, width):
    rec = bytearray(b"\x1b[sop" + b" " * 36)
    for at, value in ((14, length - 118), (27, width - 118)):
        rec[at:at + len(str(value))] = str(value).encode()
    return bytes(rec)


job = bytearray()
for length, width in ((7016, 4961), (6600, 5100)):
    job += ufr_page(length, width)
    for _ in range(3):
        d = noise(800, b"\x1b[sop")
        n = len(d) + 1 + 3  # the block is n + 1 bytes: ESC, "+", three digits, the data
        job += b"\x1b+%d" % n + d
write("CanonUFR", "ufr_2p.prn", job)

# Brother: byte 9 of the job header is 16 for colour; page records ESC 7C 01 00 06 "R" with the
# paper code at +27; "G" + LE16 length blocks.
job = bytearray(16)
job[4:8] = b"BRJB"
job[9] = 16
for code in (1, 0):
    rec = bytearray(b"\x1b\x7c\x01\x00\x06R" + b"\x20" * 22)
    rec[27] = code
    job += rec
    for _ in range(3):
        d = noise(400, b"\x1b\x7c\x01\x00\x06R")
        job += b"G" + struct.pack("<H", len(d)) + b"\0" + d
write("BrotherNCM", "brother_color_2p.prn", job)

# Printronix: page headers D4 EF F2, the copies field between 0x91 and 0xA7 as digits ^ 0xAA.
def header(copies):
    field = bytes(ord(c) ^ 0xAA for c in str(copies))
    return b"\xd4\xef\xf2" + b"\x10" * 13 + b"\x91" + field + b"\xa7"


job = bytearray(b"\0" * 8)
for page in range(3):
    job += header(4 if page == 0 else 9) + bytes(rng.choice(b"\x20\x41\x42\x43\x0a") for _ in range(200))
write("PrintronixGL", "printronix_4copies_3p.prn", job)
