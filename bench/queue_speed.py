#!/usr/bin/python3
"""The queue beside Postfix's smtp-source, in the same run, on the same disk, to Postfix's smtp-sink on
loopback:

  flush      1,000 queued 1 KiB messages sent by one `postrix --flush` (one session), in messages per
             second, beside `smtp-source -d -m 1000 -l 1024` (one connection for every message)
  enqueue    `postrix-sendmail -odq` of a 1 KiB message (written, fsynced, renamed, the directory fsynced),
             median of RUNS, beside a plain send of the same message to smtp-sink
  memory     the runner's peak memory (maximum resident set) for 100 and for 1,000 queued messages, and for
             100 messages of 1 MiB: it should not grow with the queue's length

    bench/queue_speed.py [BUILD_DIR]      # default build/release; RUNS=50 by default

Needs postfix (smtp-sink, smtp-source) installed; traffic stays on 127.0.0.1.
"""
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
POSTRIX = os.path.abspath(os.path.join(BUILD, "postrix"))
SENDMAIL = os.path.abspath(os.path.join(BUILD, "postrix-sendmail"))
RUNS = int(os.environ.get("RUNS", "50"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def message(size):
    head = b"From: bench@example.com\nTo: sink@example.org\nSubject: queue bench\n\n"
    line = b"x" * 75 + b"\n"
    return head + line * max(1, (size - len(head)) // len(line))


def timed(command, data=None, env=None):
    start = time.perf_counter()
    subprocess.run(command, input=data, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def peak_of(command, env):
    """Seconds and the peak resident set (KiB) of one run of `command`, as wait4 reports it."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError("%s failed: %d" % (command, status))
    return time.perf_counter() - start, usage.ru_maxrss


def main():
    for tool in ("/usr/sbin/smtp-sink", "/usr/sbin/smtp-source"):
        if not os.path.exists(tool):
            sys.exit("needs %s (apt-get install postfix)" % tool)
    port = free_port()
    # smtp-sink drops its privileges to a user it is given when started as root.
    user = ["-u", "nobody"] if os.getuid() == 0 else []
    sink = subprocess.Popen(["/usr/sbin/smtp-sink", *user, "-c", "127.0.0.1:%d" % port, "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    work = tempfile.mkdtemp(prefix="postrix-queue-bench.", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        def settings(name, queue):
            path = os.path.join(work, name + ".ini")
            with open(path, "w") as f:
                f.write("[options]\nserver=127.0.0.1\nport=%d\nfrom=bench@example.com\nqueue_dir=%s\nqueue=%s\n"
                        % (port, os.path.join(work, name), queue))
            os.chmod(path, 0o600)
            return path

        env = {"PATH": "/usr/bin:/bin", "HOME": work}
        one_k = message(1024)
        plain = settings("plain", "never")
        queued = settings("queued", "always")
        enqueue = [timed([SENDMAIL, "-C", queued, "-i", "sink@example.org"], one_k, env) for _ in range(RUNS)]
        send = [timed([SENDMAIL, "-C", plain, "-i", "sink@example.org"], one_k, env) for _ in range(RUNS)]
        subprocess.run([POSTRIX, "-C", queued, "--flush", "-q"], env=env, check=True)

        rows = []
        for count, size in ((100, 1024), (1000, 1024), (100, 1024 * 1024)):
            name = "flush%d_%d" % (count, size)
            path = settings(name, "always")
            body = message(size)
            for _ in range(count):
                subprocess.run([SENDMAIL, "-C", path, "-i", "sink@example.org"], input=body, check=True, env=env)
            seconds, peak = peak_of([POSTRIX, "-C", path, "--flush", "-q"], env)
            left = subprocess.run([POSTRIX, "-C", path, "--queue"], capture_output=True, env=env).stdout
            if b"is empty" not in left:
                raise RuntimeError("the flush left messages behind:\n" + left.decode())
            rows.append((count, size, seconds, peak))

        source = time.perf_counter()
        subprocess.run(["/usr/sbin/smtp-source", "-d", "-m", "1000", "-l", "1024", "-f", "bench@example.com",
                        "-t", "sink@example.org", "127.0.0.1:%d" % port], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        source = time.perf_counter() - source

        flush_1000 = next(r for r in rows if r[0] == 1000)
        print("| measure | postrix | peer | ratio |")
        print("|---|---|---|---|")
        print("| flush of 1,000 queued 1 KiB messages, messages/s | %.0f | smtp-source -d: %.0f | %.2f |"
              % (1000 / flush_1000[2], 1000 / source, (1000 / flush_1000[2]) / (1000 / source)))
        print("| queue=always (-odq) of 1 KiB, median ms | %.2f | plain send: %.2f | %.2f |"
              % (statistics.median(enqueue) * 1000, statistics.median(send) * 1000,
                 statistics.median(enqueue) / statistics.median(send)))
        for count, size, seconds, peak in rows:
            print("| flush of %d messages of %d KiB: peak memory | %.1f MiB | | %.2f s |"
                  % (count, size // 1024, peak / 1024, seconds))
    finally:
        sink.terminate()
        sink.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
