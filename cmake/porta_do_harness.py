"""Prints the harness port of a test build: one drawn from the build
folder's path, so that two checkouts' builds differ, and the next free one
when that is taken. The range lies below Linux's ephemeral ports, which the
kernel hands to outgoing connections at any time."""

import hashlib
import socket
import sys

BAIXO, ALTO = 20000, 32768

semente = int(hashlib.sha256(sys.argv[1].encode()).hexdigest(), 16)
for i in range(ALTO - BAIXO):
    porta = BAIXO + (semente + i) % (ALTO - BAIXO)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", porta))
        except OSError:
            continue
    print(porta)
    break
else:
    sys.exit("no free port on 127.0.0.1 between %d and %d" % (BAIXO, ALTO - 1))
