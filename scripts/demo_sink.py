"""A throwaway SMTP server for the demo: accepts one message on loopback, prints the envelope and the
exact bytes it received, then exits. Prints the port it listens on as the first line of its output."""
import socket
import sys
import threading
import time

from aiosmtpd.controller import Controller


class PrintOne:
    def __init__(self):
        # The server runs its own event loop in another thread: a thread-safe event is what wakes main().
        self.done = threading.Event()

    async def handle_DATA(self, server, session, envelope):
        print(f"MAIL FROM: <{envelope.mail_from}>")
        for rcpt in envelope.rcpt_tos:
            print(f"RCPT TO:   <{rcpt}>")
        print("----- message as received -----")
        sys.stdout.write(envelope.original_content.decode("utf-8", "replace").replace("\r\n", "\n"))
        print("----- end of message -----", flush=True)
        self.done.set()
        return "250 OK"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    handler = PrintOne()
    port = int(sys.argv[1]) if len(sys.argv) > 1 else free_port()
    controller = Controller(handler, hostname="127.0.0.1", port=port)
    controller.start()
    print(port, flush=True)
    try:
        if not handler.done.wait(timeout=60):
            print("no message arrived within 60 s", file=sys.stderr)
        time.sleep(0.2)  # let the client's QUIT be answered
    finally:
        controller.stop()


main()
