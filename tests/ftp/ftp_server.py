#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the FTP client tests, built on pyftpdlib.

Prints "PORT <n>" once it listens. With --exit-with-stdin it ends when its
standard input reaches end of file: the process that started it holds the
other end, so the server goes with that process however it ends (killed, or
ended by a sanitizer without running any clean-up of its own). Every command it receives and every
upload data connection it serves is appended to the --events file, one line
each, so a test can check what the client sent. The other options script the
misbehaviour of real servers.

With --tls the server is strict the way common FTPS servers are by default:
TLS is required before the login and on every data connection, a data
connection must resume the control connection's TLS session ("522" when it
does not), and an upload whose TLS stream ends without close_notify is
answered "426" instead of "226".
"""
import argparse
import logging
import os
import sys
import threading

from OpenSSL import SSL
from OpenSSL.SSL import _lib  # pyOpenSSL does not wrap SSL_session_reused
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None
EVENTS = None
STATE = {"dropped": False}


def event(text):
    EVENTS.write(text + "\n")
    EVENTS.flush()


class ScriptedControl:
    """Mixin for the control connection handler."""

    def pre_process_command(self, line, cmd, arg):
        event("CMD " + line)
        if cmd in ARGS.close_on:
            event("CLOSE")
            self.close()
            return None
        if cmd == "MKD" and ARGS.mkd_reply:
            self.respond(ARGS.mkd_reply)
            return None
        if cmd == "SIZE" and ARGS.size_reply:
            self.respond(ARGS.size_reply)
            return None
        return super().pre_process_command(line, cmd, arg)


class CheckedData:
    """Mixin for the data connection handler: records what each upload
    connection looked like and enforces the strict TLS rules."""

    _reported = False
    _tls_reused = None

    def handle_ssl_established(self):
        self._tls_reused = bool(_lib.SSL_session_reused(self.socket._ssl))
        if not self._tls_reused:
            event("DATA refused: TLS session not reused")
            self.cmd_channel.respond("522 SSL connection failed: session reuse required")
            self._error = True
            self.close()
            return
        super().handle_ssl_established()

    def handle_read_event(self):
        try:
            super().handle_read_event()
        except SSL.Error:
            # OpenSSL 3 reports a TCP end without close_notify this way.
            self._error = True
            self.handle_close()
            return
        if (ARGS.drop_stor_once and not STATE["dropped"] and self.receive
                and self.tot_bytes_received >= ARGS.drop_stor_once):
            STATE["dropped"] = True
            event("DROP after %d bytes" % self.tot_bytes_received)
            # Abrupt: no TLS goodbye, no reply, both connections gone.
            self._error = True
            self.cmd_channel._error = True
            self.cmd_channel.close()

    def close(self):
        if not self._reported and self.receive:
            self._reported = True
            tls = isinstance(self.socket, SSL.Connection)
            clean = tls and bool(self.socket.get_shutdown() & SSL.RECEIVED_SHUTDOWN)
            event("DATA tls=%d reused=%d clean=%d bytes=%d"
                  % (tls, bool(self._tls_reused), clean, self.tot_bytes_received))
            if tls and not clean and self._resp and self._resp[0].startswith("226"):
                self._resp = ("426 TLS data connection ended without close_notify.", logging.debug)
        super().close()


class PlainData(CheckedData, DTPHandler):
    pass


class StrictTlsData(CheckedData, TLS_DTPHandler):
    pass


class PlainControl(ScriptedControl, FTPHandler):
    dtp_handler = PlainData


class StrictTlsControl(ScriptedControl, TLS_FTPHandler):
    dtp_handler = StrictTlsData
    tls_control_required = True
    tls_data_required = True


def exit_when_stdin_closes():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    global ARGS, EVENTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--user", default="kestrova")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", help="PEM with the server certificate and key: explicit TLS")
    parser.add_argument("--tls-max", choices=["1.2", "1.3"], default="1.3")
    parser.add_argument("--refuse", action="append", default=[], help="answer this command 500 (repeatable)")
    parser.add_argument("--mkd-reply", help="answer every MKD with this line")
    parser.add_argument("--size-reply", help="answer every SIZE with this line")
    parser.add_argument("--close-on", action="append", default=[],
                        help="end the control connection, without a reply, when this command arrives")
    parser.add_argument("--drop-stor-once", type=int, default=0, metavar="BYTES",
                        help="drop both connections once the first upload has brought this many bytes")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="end when standard input reaches end of file")
    ARGS = parser.parse_args()
    if ARGS.exit_with_stdin:
        threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    EVENTS = open(ARGS.events, "a", encoding="utf-8")
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, ARGS.password, ARGS.root, perm="elradfmwMT")
    if ARGS.cert:
        handler = StrictTlsControl
        context = SSL.Context(SSL.TLS_METHOD)
        context.use_certificate_chain_file(ARGS.cert)
        context.use_privatekey_file(ARGS.cert)
        context.set_options(SSL.OP_NO_COMPRESSION)
        context.set_min_proto_version(SSL.TLS1_2_VERSION)
        context.set_max_proto_version(SSL.TLS1_2_VERSION if ARGS.tls_max == "1.2" else SSL.TLS1_3_VERSION)
        handler.ssl_context = context
    else:
        handler = PlainControl
    handler.authorizer = authorizer
    handler.banner = "Kestrova test server ready."
    handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items() if k not in ARGS.refuse}
    handler.dtp_handler.timeout = 30
    handler.auth_failed_timeout = 0  # answer a wrong password at once, not after 3 s

    server = FTPServer(("127.0.0.1", ARGS.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
