#!/usr/bin/env python3
# Writes the hand-made fuzz seeds of the host-based record streams and the Lexmark dialects
# that no driver here produces. Run from this folder.
import os, struct

def out(entry, name, data):
    os.makedirs(entry, exist_ok=True)
    with open(os.path.join(entry, name), 'wb') as f:
        f.write(data)

# ZIMF: job header (settings behind two length-prefixed blocks), two pages.
def zimf_record(rtype, body=b'', length=None):
    rec = b'\xCD\x9A\xA9\xDC' + struct.pack('<I', 0) + bytes(8) + struct.pack('<I', rtype) + body
    length = length or max(len(rec), 24)
    rec = rec.ljust(length, b'\0')
    return rec[:4] + struct.pack('<I', length) + rec[8:]
settings = struct.pack('<H', 3) + bytes(5) + struct.pack('<H', 5) + bytes(89) + \
    struct.pack('<9H', 9, 2970, 2100, 100, 2, 7, 600, 2, 2)
job = zimf_record(1, bytes(12) + struct.pack('<I', 32) + settings)
out('ZIMF', 'job_a4_two_pages.bin', b'ZIMF' + job + zimf_record(13) + zimf_record(13))

# Canon CAPT: job packet with copies, pages with paper codes.
def capt(ptype, length, fields=()):
    b = bytearray(struct.pack('<BBH', ptype, 0, length).ljust(length, b'\0'))
    for off, v in fields:
        b[off] = v
    return bytes(b)
out('CanonCAPT', 'job_three_pages.bin', capt(1, 12, [(8, 2)]) + capt(2, 8, [(4, 1)]) + capt(5, 20) +
    capt(2, 8, [(4, 9)]) + capt(2, 8, [(4, 37)]))

# Photo stream: one A4 record (row 3) and one 10 x 6 record (row 14).
def info(copies, a, b):
    r = bytearray(b'INFO'.ljust(64, b'\0'))
    r[50], r[62], r[63] = copies, a, b
    return bytes(r)
out('FijiPhoto', 'info_a4.bin', info(2, 1, 1) + bytes(64))
out('FijiPhoto', 'info_10x6.bin', info(1, 7, 0))

# OAKT: every record type the scanner reads, with garbage between records.
def oak(rtype, value=0, length=16, rest=b''):
    return (b'OAKT' + struct.pack('<III', length, rtype, value) + rest).ljust(length, b'\0')
image = oak(60, 0, 64, bytes(16) + struct.pack('<I', 16)) + b'OAKT' + bytes(12)
out('OAKT', 'all_types.bin', oak(15, 1, 32) + oak(20) + oak(42, 2, 32) +
    oak(43, 9, 32, struct.pack('<II', 9920, 14028)) + b'xyz' + oak(50, 0, 64) + image + oak(30) + oak(20))

# ZjStream and Tally: hand-made jobs with every item the scanner reads.
def chunk(ctype, items=(), sig=0x5A5A):
    body = b''.join(struct.pack('>III', 12, t, v) for t, v in items)
    return struct.pack('>IIII', 16 + len(body), ctype, len(items), sig) + body
out('ZJSTREAM', 'pjl_items.bin', b'\x1b%-12345X@PJL JOB\n' + b'JZJZ' + chunk(0, [(0x20100, 2)]) +
    chunk(2, [(0x40100, 3), (0x70100, 4)], 0x9C5A5A) + chunk(3) + chunk(1))
out('TALLYSTREAM', 'sl2_items.bin', b'\xa5SL2' + chunk(0, [(0x20100, 1)], 0xA5A5) +
    chunk(2, [(0x1010100, 2), (0x1040100, 14), (0x10E0100, 6392), (0x10D0100, 4896)], 0xA5A5) +
    chunk(3, (), 0xA5A5))

# Lexmark: the record and escape dialects behind an A5 start, and an A5 block job.
a5 = lambda at19: b'\xa5' + bytes(18) + bytes([at19])
page = b'1\x18'.ljust(16, b'\0')
out('Lexmark', 'record_dialect.bin', a5(ord('m')) + page + b'A\x10'.ljust(11, b'\0') + b'\x00\x10' +
    bytes(3) + page + b'0' + bytes(7) + page)
esc = lambda c, n, args=b'': (b'\x1b' + c + args).ljust(n, b'\0')
out('Lexmark', 'escape_dialect.bin', a5(0x80) + esc(b'@', 8, b'\x00') + esc(b'C', 8, b'\x00\x00\x10') +
    bytes(16) + esc(b'*', 72) + esc(b'"', 24) + esc(b'!', 8) + esc(b'"', 24))
out('Lexmark', 'a5_blocks.bin', b'\xa5\x00\x03\x40\x04\x05' + b'\x1b*\x04\x00\x0c\x00\x00\x01\x00\x00\x00\x00' +
    b'\x1b*\x07e\x1b*\x07xe' + b'\x1b*\x04\x00\x00\x00\x00\x00\x03\x01\x01' + b'\x1b*\x07e')
