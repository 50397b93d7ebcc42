#!/usr/bin/python3
"""A one-client NBD server for power-cut runs: it serves a raw disk image on a
Unix socket and lets only the first K write requests reach the image.

    cut-nbd.py [--cut-after K] [--log FILE] IMAGE SOCKET

Writes after the K-th are acknowledged and kept in memory, so the guest reads
back what it wrote and runs on to its end as if nothing happened, while the
image holds what the disk held when the power went: the first K writes.
Without --cut-after every write reaches the image.

--log gets one line per write request, "N OFFSET LENGTH kept|dropped". The
server takes one client after another (a QEMU started again finds it) until
it is terminated.
"""
import argparse
import os
import signal
import socket
import struct
import sys

NBDMAGIC = 0x4E42444D41474943
IHAVEOPT = 0x49484156454F5054
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698

FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
OPT_EXPORT_NAME, OPT_ABORT, OPT_INFO, OPT_GO = 1, 2, 6, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, 0x80000001
INFO_EXPORT = 0
# Transmission flags: flags field present, FLUSH and FUA accepted.
TX_FLAGS = 1 | 4 | 8
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
EINVAL = 22
SECTOR = 512


def recv_exact(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


class Disk:
    def __init__(self, path, cut_after, log):
        self.fd = os.open(path, os.O_RDWR)
        self.size = os.fstat(self.fd).st_size
        self.cut_after = cut_after
        self.log = log
        self.writes = 0
        self.lost = {}  # sector -> bytes the guest wrote after the cut

    def read(self, offset, length):
        data = bytearray(os.pread(self.fd, length, offset))
        if self.lost:
            first, last = offset // SECTOR, (offset + length - 1) // SECTOR
            for sector in range(first, last + 1):
                kept = self.lost.get(sector)
                if kept is None:
                    continue
                start = sector * SECTOR
                lo, hi = max(start, offset), min(start + SECTOR, offset + length)
                data[lo - offset:hi - offset] = kept[lo - start:hi - start]
        return bytes(data)

    def write(self, offset, data):
        self.writes += 1
        kept = self.cut_after is None or self.writes <= self.cut_after
        if self.log:
            self.log.write(f"{self.writes} {offset} {len(data)} {'kept' if kept else 'dropped'}\n")
        if kept:
            os.pwrite(self.fd, data, offset)
            return
        end = offset + len(data)
        for sector in range(offset // SECTOR, (end - 1) // SECTOR + 1):
            start = sector * SECTOR
            old = bytearray(self.read(start, SECTOR))
            lo, hi = max(start, offset), min(start + SECTOR, end)
            old[lo - start:hi - start] = data[lo - offset:hi - offset]
            self.lost[sector] = bytes(old)


def option_reply(conn, option, kind, payload=b""):
    conn.sendall(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(payload)) + payload)


def handshake(conn, disk):
    conn.sendall(struct.pack(">QQH", NBDMAGIC, IHAVEOPT, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
    (client_flags,) = struct.unpack(">I", recv_exact(conn, 4))
    while True:
        magic, option, length = struct.unpack(">QII", recv_exact(conn, 16))
        if magic != IHAVEOPT:
            raise EOFError
        recv_exact(conn, length)
        if option == OPT_EXPORT_NAME:
            conn.sendall(struct.pack(">QH", disk.size, TX_FLAGS) + (b"" if client_flags & FLAG_NO_ZEROES else bytes(124)))
            return
        if option in (OPT_INFO, OPT_GO):
            option_reply(conn, option, REP_INFO, struct.pack(">HQH", INFO_EXPORT, disk.size, TX_FLAGS))
            option_reply(conn, option, REP_ACK)
            if option == OPT_GO:
                return
        elif option == OPT_ABORT:
            option_reply(conn, option, REP_ACK)
            raise EOFError
        else:
            option_reply(conn, option, REP_ERR_UNSUP)


def serve(conn, disk):
    handshake(conn, disk)
    while True:
        magic, _flags, kind, handle, offset, length = struct.unpack(">IHHQQI", recv_exact(conn, 28))
        if magic != REQUEST_MAGIC:
            return
        data = recv_exact(conn, length) if kind == CMD_WRITE else b""
        if kind == CMD_DISC:
            return
        error, payload = 0, b""
        if kind in (CMD_READ, CMD_WRITE) and offset + length > disk.size:
            error = EINVAL
        elif kind == CMD_READ:
            payload = disk.read(offset, length)
        elif kind == CMD_WRITE:
            disk.write(offset, data)
        elif kind != CMD_FLUSH:
            error = EINVAL
        conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY_MAGIC, error, handle) + payload)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cut-after", type=int)
    parser.add_argument("--log")
    parser.add_argument("image")
    parser.add_argument("socket")
    args = parser.parse_args()
    log = open(args.log, "w", buffering=1) if args.log else None
    disk = Disk(args.image, args.cut_after, log)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    listener.listen(1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            conn, _ = listener.accept()
            try:
                serve(conn, disk)
            except (EOFError, ConnectionError):
                pass
            conn.close()
    finally:
        os.unlink(args.socket)


if __name__ == "__main__":
    sys.exit(main())
