#!/usr/bin/env python3
"""AGW client for Direwolf: registers CALL and echoes each connected-mode
data frame back to its sender. With TOTAL it is a sink instead: it counts
the bytes that arrive and answers once, "GOT n" and CR, when TOTAL are in.
Usage: agw_echo.py PORT CALL [TOTAL]"""
import socket, struct, sys

def frame(kind, frm=b"", to=b"", data=b"", pid=0):
    return struct.pack("<B3xcxBx10s10sI4x", 0, kind, pid, frm, to,
                       len(data)) + data

def main():
    port, call = int(sys.argv[1]), sys.argv[2].encode()
    total = int(sys.argv[3]) if len(sys.argv) > 3 else None
    got = 0
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(b"X", call))
    buf = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return
        buf += chunk
        while len(buf) >= 36:
            n = struct.unpack_from("<I", buf, 28)[0]
            if len(buf) < 36 + n:
                break
            hdr, data, buf = buf[:36], buf[36:36 + n], buf[36 + n:]
            kind = hdr[4:5]
            frm = hdr[8:18].split(b"\0")[0]
            print("AGW", kind.decode(), frm.decode(), data[:60], flush=True)
            if kind == b"D" and total is None:
                s.sendall(frame(b"D", call, frm, data, 0xF0))
            elif kind == b"D":
                before, got = got, got + len(data)
                if before < total <= got:
                    s.sendall(frame(b"D", call, frm,
                                    b"GOT %d\r" % got, 0xF0))

main()
