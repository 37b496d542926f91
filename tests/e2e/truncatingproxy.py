"""A TCP relay on loopback that truncates a file once a client has sent a given number of bytes through it,
in front of a server, while a command runs: what another process may do to an attachment while postrix sends
it. The relay sees only the byte count, so it works under TLS too.

    truncatingproxy.py --listen PORT --to PORT --file PATH --after BYTES -- COMMAND [ARG...]

runs COMMAND with its standard streams inherited and exits with its status.
"""
import argparse
import os
import socket
import subprocess
import sys
import threading


def pump(source, target, counted=None):
    try:
        while True:
            data = source.recv(1 << 16)
            if not data:
                break
            if counted:
                counted(len(data))
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (target, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--after", type=int, required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    listener = socket.create_server(("127.0.0.1", args.listen))
    sent = [0]
    lock = threading.Lock()

    def counted(size):
        with lock:
            before = sent[0]
            sent[0] += size
            if before <= args.after < sent[0]:
                os.truncate(args.file, 0)

    def serve():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", args.to))
            threading.Thread(target=pump, args=(client, server, counted), daemon=True).start()
            threading.Thread(target=pump, args=(server, client), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    done = subprocess.run(command, timeout=300)
    listener.close()
    return done.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
