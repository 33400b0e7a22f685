#!/usr/bin/python3
"""One camera body for bench_camera_ftp: sends photos over FTP (Python's
ftplib, one control connection, passive data connections) on a pace.

Each photo is a JPEG in structure: SOI, a comment naming the body and the
photo, a scan whose data is the block file (no 0xFF byte in it), EOI. So
the receiver's check of a photo's structure runs on it as on a camera's.

Prints, one line each, with time.monotonic() (the clock of the benchmark's
steady_clock):
  BEGIN <t>                        before the first photo
  SENT <photo> <t>                 the photo's last byte is sent and its data connection closed
  REPLY <photo> <code>             the receiver's answer to it
  END <t>                          after the last answer
"""
import argparse
import ftplib
import struct
import sys
import time


def schedule(pace, count):
    """Seconds from the start at which each photo is taken."""
    if pace == "flat":
        return [0.0] * count
    every = 2.0 if pace == "burst" else 0.25
    return [i * 0.1 if i < 30 else 3.0 + (i - 29) * every for i in range(count)]


def header(body, photo):
    comment = b"kestrova-bench body=%d photo=%d " % (body, photo)
    # SOI, COM, then SOS for one component: its data follows.
    return (b"\xff\xd8" + b"\xff\xfe" + struct.pack(">H", len(comment) + 2) + comment
            + b"\xff\xda" + struct.pack(">H", 8) + b"\x01\x01\x00\x00\x3f\x00")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--body", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--block", required=True)
    parser.add_argument("--pace", choices=["burst", "compressed", "flat"], default="burst")
    parser.add_argument("--name", default="IMG_%04d.JPG", help="remote name; %%d is the photo's number")
    args = parser.parse_args()

    block = memoryview(open(args.block, "rb").read())
    ftp = ftplib.FTP(timeout=120)
    ftp.connect("127.0.0.1", args.port)
    ftp.login(args.user, args.password)
    ftp.voidcmd("TYPE I")
    times = schedule(args.pace, args.count)
    start = time.monotonic()
    print("BEGIN %.6f" % start, flush=True)
    for photo in range(1, args.count + 1):
        due = start + times[photo - 1]
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        name = args.name % photo
        try:
            conn = ftp.transfercmd("STOR " + name)
            conn.sendall(header(args.body, photo))
            conn.sendall(block)
            conn.sendall(b"\xff\xd9")
            conn.close()
            print("SENT %d %.6f" % (photo, time.monotonic()), flush=True)
            reply = ftp.voidresp()
        except ftplib.all_errors as e:
            reply = str(e)
        print("REPLY %d %s" % (photo, reply[:3]), flush=True)
    print("END %.6f" % time.monotonic(), flush=True)
    ftp.quit()


if __name__ == "__main__":
    sys.exit(main())
