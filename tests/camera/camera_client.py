#!/usr/bin/env python3
"""A camera as the tests and the benchmark need one, on Python's ftplib.

Every reply the receiver gives to a step worth checking is printed as
"REPLY <code> <text>"; a refused step prints "ERROR <reply>". Exits 0 unless
the script itself failed (a refused command is a result, not a failure).

  store LOCAL REMOTE [LOCAL REMOTE ...]    send whole files
  cut HOW LOCAL REMOTE BYTES               send BYTES bytes, then:
        abor    send ABOR on the control connection
        reset   reset the data connection (RST), then QUIT
        kill    end this process at once (the system closes both connections)
        close   close the data connection as if the file were whole
        silent  say nothing more until the receiver gives up, then QUIT
  resume HOW LOCAL REMOTE BYTES            send BYTES bytes, ABOR, SIZE, then
        rest    REST <size> + STOR of the rest
        appe    APPE of the rest
  raw HEX [HEX ...]                        one command line per argument (its
        bytes in hex); STOR, APPE, LIST and NLST get a passive data connection
        and STOR/APPE a few bytes
  login                                    sign in and QUIT
--no-login sends raw commands without signing in first; --hold N stays
connected N seconds after storing.
"""
import argparse
import ftplib
import os
import socket
import ssl
import struct
import sys
import time


def say(*parts):
    print(*parts, flush=True)


def connect(args):
    if args.tls:
        context = ssl.create_default_context(cafile=args.cafile) if args.cafile else ssl._create_unverified_context()
        if args.cafile:
            context.check_hostname = False
        ftp = ftplib.FTP_TLS(context=context, timeout=30)
    else:
        ftp = ftplib.FTP(timeout=30)
    ftp.connect(args.host, args.port)
    if args.no_login:
        return ftp
    try:
        ftp.login(args.user, args.password)
    except ftplib.all_errors as e:
        say("ERROR", e)
        sys.exit(0)
    if args.tls:
        ftp.prot_p()
    ftp.set_pasv(not args.active)
    return ftp


def reply(text):
    say("REPLY", text)


def last_reply(ftp):
    try:
        reply(ftp.getresp())
    except ftplib.all_errors as e:
        say("REPLY", e)


def store(ftp, pairs):
    for local, remote in zip(pairs[0::2], pairs[1::2]):
        with open(local, "rb") as f:
            try:
                reply(ftp.storbinary("STOR " + remote, f))
            except ftplib.Error as e:
                say("REPLY", e)
            except OSError as e:
                # The data connection broke; the answer waits on the control connection.
                say("DATA", e)
                last_reply(ftp)


def send_part(ftp, command, data, rest=None):
    conn = ftp.transfercmd(command, rest)
    conn.sendall(data)
    return conn


def cut(ftp, how, local, remote, count):
    data = open(local, "rb").read()[:count]
    conn = send_part(ftp, "STOR " + remote, data)
    if how == "kill":
        os._exit(0)
    if how == "abor":
        # ftplib's abort() sends ABOR; the data connection goes after it.
        ftp.sock.sendall(b"ABOR\r\n")
        conn.close()
        last_reply(ftp)
        last_reply(ftp)
    elif how == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        last_reply(ftp)
    elif how == "close":
        conn.close()
        last_reply(ftp)
    elif how == "silent":
        last_reply(ftp)
        conn.close()
    reply(ftp.quit())


def resume(ftp, how, local, remote, count):
    data = open(local, "rb").read()
    conn = send_part(ftp, "STOR " + remote, data[:count])
    ftp.sock.sendall(b"ABOR\r\n")
    conn.close()
    last_reply(ftp)
    last_reply(ftp)
    size = ftp.size(remote)
    say("SIZE", size)
    if how == "rest":
        conn = send_part(ftp, "STOR " + remote, data[size:], rest=size)
    else:
        conn = send_part(ftp, "APPE " + remote, data[size:])
    if isinstance(conn, ssl.SSLSocket):
        conn.unwrap()
    conn.close()
    last_reply(ftp)
    reply(ftp.quit())


def raw(ftp, lines):
    for hexline in lines:
        line = bytes.fromhex(hexline)
        verb = line.split(b" ")[0].upper()
        conn = None
        if verb in (b"STOR", b"APPE", b"LIST", b"NLST"):
            try:
                host, port = ftplib.parse227(ftp.sendcmd("PASV"))
                conn = socket.create_connection((host, port), timeout=30)
            except ftplib.error_perm:
                pass
        ftp.sock.sendall(line + b"\r\n")
        try:
            first = ftp.getmultiline()
        except (EOFError, OSError):
            say("CLOSED")
            return
        reply(first)
        if conn is not None:
            if first.startswith("150"):
                if verb in (b"STOR", b"APPE"):
                    conn.sendall(b"escape attempt\n")
                    conn.close()
                else:
                    while conn.recv(65536):
                        pass
                    conn.close()
                reply(ftp.getmultiline())
            else:
                conn.close()
    try:
        reply(ftp.quit())
    except (EOFError, OSError):
        say("CLOSED")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cafile")
    parser.add_argument("--active", action="store_true", help="PORT instead of PASV")
    parser.add_argument("--no-login", action="store_true", help="raw commands before signing in")
    parser.add_argument("--hold", type=float, default=0, help="seconds to stay connected before QUIT")
    parser.add_argument("scenario")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()

    ftp = connect(args)
    if args.scenario == "store":
        store(ftp, args.rest)
        time.sleep(args.hold)
        reply(ftp.quit())
    elif args.scenario == "cut":
        cut(ftp, args.rest[0], args.rest[1], args.rest[2], int(args.rest[3]))
    elif args.scenario == "resume":
        resume(ftp, args.rest[0], args.rest[1], args.rest[2], int(args.rest[3]))
    elif args.scenario == "raw":
        raw(ftp, args.rest)
    elif args.scenario == "login":
        reply(ftp.quit())
    else:
        sys.exit("unknown scenario " + args.scenario)


if __name__ == "__main__":
    main()
