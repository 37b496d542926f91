"""Round trips and wall time of one STARTTLS send, postrix beside curl and msmtp, over a link of a few
milliseconds each way. Run by bench/roundtrips.sh inside a network namespace of its own (only loopback).

    /usr/bin/python3 bench/roundtrips.py SEND_STARTTLS_BINARY OUT_JSON

The server is aiosmtpd (tests/e2e/smtpserver.py) with STARTTLS and PIPELINING offered, behind DelayProxy
(bench/delayproxy.py). Every sender sends the very same message bytes to 1 and to 50 recipients; the round
trips of each are counted from transcripts of its sessions (the fewest of three), the times measured by
hyperfine.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from certificates import TestPki  # noqa: E402
from delayproxy import DelayProxy, round_trips  # noqa: E402
from smtpserver import SmtpServer, tls_context  # noqa: E402

DELAY = float(os.environ.get("DELAY_MS", "2")) / 1000
RUNS = int(os.environ.get("RUNS", "30"))
WARMUP = int(os.environ.get("WARMUP", "3"))
SENDER = "reports@example.com"


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    send_starttls, out = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="postrix-roundtrips-")
    pki = TestPki(work)
    cert, key = pki.server("good")
    results = []
    with SmtpServer(starttls=tls_context(cert, key), pipelining=True) as server:
        port = free_port()
        proxy = DelayProxy(port, server.port, DELAY)
        for count in (1, 50):
            recipients = ["user%d@example.org" % i for i in range(count)]
            # The message as postrix composes it, taken from the server, so that every sender sends the
            # same bytes.
            postrix = [send_starttls, "127.0.0.1", str(port), pki.ca_file, SENDER] + recipients
            subprocess.run(postrix, check=True, stdout=subprocess.DEVNULL)
            proxy.wait_idle()
            message = os.path.join(work, "message-%d.eml" % count)
            with open(message, "wb") as f:
                f.write(server.messages[-1].data)
            curl = ["curl", "-sS", "--ssl-reqd", "--cacert", pki.ca_file, "--mail-from", SENDER]
            for r in recipients:
                curl += ["--mail-rcpt", r]
            curl += ["--upload-file", message, "smtp://127.0.0.1:%d" % port]
            msmtp = ["msmtp", "--file=/dev/null", "--host=127.0.0.1", "--port=%d" % port, "--tls=on",
                     "--tls-starttls=on", "--tls-trust-file=" + pki.ca_file, "--auth=off",
                     "--from=" + SENDER] + recipients
            commands = {"postrix": postrix, "curl": curl, "msmtp": msmtp}
            trips = {}
            for name, argv in commands.items():
                # A reply that the proxy happens to see split around a stray client packet (a TLS alert at
                # the close, say) counts as one more flight: the fewest in three sessions is the count.
                counts = []
                for _ in range(3):
                    before = len(server.messages)
                    proxy.clear()
                    with open(message, "rb") as stdin:
                        subprocess.run(argv, check=True, stdin=stdin, stdout=subprocess.DEVNULL)
                    got = server.messages[before:]
                    assert len(got) == 1 and got[0].tls and sorted(got[0].rcpt_tos) == sorted(recipients), name
                    # The proxy notes a session once both sides have closed: this one, and no other.
                    assert proxy.wait_idle(), name
                    sessions = proxy.transcripts()
                    assert len(sessions) == 1, (name, len(sessions))
                    counts.append(round_trips(sessions[0]))
                trips[name] = min(counts)
            report = os.path.join(work, "hyperfine-%d.json" % count)
            shell = lambda argv: " ".join("'%s'" % a for a in argv)  # noqa: E731
            subprocess.run(["hyperfine", "--style", "basic", "--warmup", str(WARMUP), "--runs", str(RUNS),
                            "--export-json", report,
                            "-n", "postrix", shell(postrix),
                            "-n", "curl", shell(curl),
                            "-n", "msmtp", shell(msmtp) + " <" + message],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for r in json.load(open(report))["results"]:
                results.append({"sender": r["command"], "recipients": count, "round_trips": trips[r["command"]],
                                "median_ms": r["median"] * 1e3, "mean_ms": r["mean"] * 1e3,
                                "stddev_ms": r["stddev"] * 1e3})
        proxy.wait_idle()
        proxy.close()
    with open(out, "w") as f:
        json.dump({"delay_ms_each_way": DELAY * 1e3, "runs": RUNS, "results": results}, f, indent=1)
    print("one-way delay %.1f ms, %d runs each" % (DELAY * 1e3, RUNS))
    print("%-8s %10s %11s %10s %10s" % ("sender", "recipients", "round trips", "median", "stddev"))
    for r in results:
        print("%-8s %10d %11d %7.1f ms %7.1f ms" % (r["sender"], r["recipients"], r["round_trips"],
                                                   r["median_ms"], r["stddev_ms"]))


if __name__ == "__main__":
    main()
