"""The queue: a message the relay cannot take now waits on disk and is sent by the runner, once; a crash at
any point of writing or sending it loses nothing and sends it at most twice, with one Message-ID, only where
SMTP itself cannot tell; a full disk, a corrupt file or a queue others may change are refused; a message past
its lifetime comes back to its sender as a delivery status notification. Against aiosmtpd on loopback, with
the program's test seams (a clock and named crash points) standing in for waiting and for pulling the plug."""
import email
import email.policy
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from smtpserver import SmtpServer

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
SENDMAIL = os.path.join(BUILD, "postrix-sendmail")
POSTRIX = os.path.join(BUILD, "postrix")
SENDER = "reports@example.com"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def message(subject="Nightly", body="backup: 3 files copied\n"):
    return ("From: root (Cron Daemon)\nTo: admin@example.org\nSubject: %s\n\n%s" % (subject, body)).encode()


class Sandbox:
    """A home of its own with a settings file whose queue is inside it."""

    def __init__(self, port, **values):
        self.dir = tempfile.TemporaryDirectory()
        self.home = self.dir.name
        self.queue = os.path.join(self.home, "state", "queue")
        self.config = os.path.join(self.home, "settings.ini")
        keys = {"server": "127.0.0.1", "port": str(port), "from": SENDER, "queue_dir": self.queue, "timeout": "10"}
        keys.update(values)
        with open(self.config, "w") as f:
            f.write("[options]\n" + "".join("%s=%s\n" % kv for kv in keys.items() if kv[1] is not None))
        os.chmod(self.config, 0o600)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}

    def send(self, *arguments, data=None, env=None):
        return subprocess.run([SENDMAIL, "-C", self.config, "-i", *arguments], input=data or message(),
                              capture_output=True, timeout=120, env={**self.env, **(env or {})})

    def postrix(self, *arguments, env=None):
        return subprocess.run([POSTRIX, "-C", self.config, *arguments], capture_output=True, timeout=120,
                              env={**self.env, **(env or {})})

    def flush(self, later=0, env=None):
        """A queue run as of `later` seconds from now (the runner's clock, a test seam)."""
        return self.postrix("--flush", env={"POSTRIX_TEST_NOW": str(int(time.time()) + later), **(env or {})})

    def listing(self, later=0):
        done = self.postrix("--queue", "--report=json", env={"POSTRIX_TEST_NOW": str(int(time.time()) + later)})
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)["messages"]

    def files(self, folder):
        path = os.path.join(self.queue, folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def cleanup(self):
        self.dir.cleanup()


class QueueTestCase(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(SENDMAIL):
            self.skipTest("no %s: build the project first" % SENDMAIL)
        self.port = free_port()
        self.sandbox = Sandbox(self.port)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.sandbox.cleanup()

    def start_server(self, **options):
        self.server = SmtpServer(port=self.port, **options)
        self.server.start()
        return self.server

    def queue_one(self, **kwargs):
        """A message queued by a send that found the relay down."""
        done = self.sandbox.send("admin@example.org", **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"queued as", done.stderr)
        return done

    def message_ids(self):
        return [got.message()["Message-ID"] for got in self.server.messages if got.accepted]


class Queueing(QueueTestCase):
    def test_relay_down_queues_then_one_flush_delivers_once(self):
        self.queue_one()
        [queued] = self.sandbox.listing()
        self.assertEqual(queued["state"], "waiting")
        self.assertEqual(queued["attempts"], 1)
        self.assertIn("Connection refused", queued["last_error"])
        self.assertEqual(queued["recipients"], [{"address": "admin@example.org", "state": "pending", "last_reply": None}])
        # Not due before its retry wait: a flush now sends nothing.
        self.start_server()
        self.assertEqual(self.sandbox.flush().returncode, 0)
        self.assertEqual(self.server.messages, [])

        done = self.sandbox.flush(later=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"1 sent", done.stdout)
        self.assertEqual(self.message_ids(), [queued["message_id"]])
        got = self.server.messages[0]
        self.assertEqual(got.rcpt_tos, ["admin@example.org"])
        self.assertEqual(got.message()["Subject"], "Nightly")
        self.assertEqual(self.sandbox.listing(), [])
        self.assertEqual(self.sandbox.files("data"), [])
        self.sandbox.flush(later=99999)
        self.assertEqual(len(self.server.messages), 1, "sent once, never again")

    def test_queue_always_returns_at_once_and_the_runner_sends(self):
        self.start_server()
        for arguments in (["-odq"], []):
            sandbox = self.sandbox if arguments else Sandbox(self.port, queue="always")
            before = len(self.server.messages)
            done = sandbox.send(*arguments, "admin@example.org")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, b"")
            self.assertEqual(len(self.server.messages), before, "nothing goes before the runner")
            [queued] = sandbox.listing()
            self.assertEqual(queued["state"], "queued")
            self.assertEqual(queued["attempts"], 0)
            self.assertEqual(sandbox.flush().returncode, 0)
            self.assertEqual(self.message_ids()[-1], queued["message_id"])
            if sandbox is not self.sandbox:
                sandbox.cleanup()
        self.assertEqual(len(self.server.messages), 2)

    def test_never_and_refusals_the_user_must_fix_queue_nothing(self):
        never = Sandbox(self.port, queue="never")
        try:
            done = never.send("admin@example.org")
            self.assertEqual(done.returncode, 75)
            self.assertEqual(never.files("new") + never.files("deferred"), [])
        finally:
            never.cleanup()
        self.start_server(replies={"MAIL": "550 5.7.1 sender refused"})
        done = self.sandbox.send("admin@example.org")
        self.assertEqual(done.returncode, 69, done.stderr)
        self.assertEqual(self.sandbox.files("new") + self.sandbox.files("deferred"), [])

    def test_a_recipient_refused_for_now_waits_alone(self):
        server = self.start_server(replies={"RCPT b@example.org": "451 4.7.1 greylisted, try again"})
        done = self.sandbox.send("a@example.org", "b@example.org")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(server.messages[0].rcpt_tos, ["a@example.org"])
        [queued] = self.sandbox.listing()
        self.assertEqual([r["address"] for r in queued["recipients"]], ["b@example.org"])
        server.set_reply("RCPT b@example.org", None)
        self.assertEqual(self.sandbox.flush(later=600).returncode, 0)
        self.assertEqual(server.messages[1].rcpt_tos, ["b@example.org"])
        self.assertEqual(server.messages[1].message()["Message-ID"], server.messages[0].message()["Message-ID"])
        self.assertEqual(self.sandbox.listing(), [])

    def test_one_session_for_every_message_of_an_account_in_order(self):
        for number in range(5):
            self.assertEqual(self.sandbox.send("-odq", "admin@example.org", data=message("part %d" % number)).returncode, 0)
        server = self.start_server()
        self.assertEqual(self.sandbox.flush().returncode, 0)
        self.assertEqual([got.message()["Subject"] for got in server.messages], ["part %d" % n for n in range(5)])
        self.assertEqual(server.commands.count("EHLO"), 1, server.commands)
        self.assertEqual(server.quits, 1)

    def test_two_runners_at_once_send_each_message_once(self):
        for number in range(30):
            self.assertEqual(self.sandbox.send("-odq", "admin@example.org", data=message("m%d" % number)).returncode, 0)
        server = self.start_server()
        runners = [subprocess.Popen([POSTRIX, "-C", self.sandbox.config, "--flush"], env=self.sandbox.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
        # And messages queued while they run.
        for number in range(30, 40):
            self.sandbox.send("-odq", "admin@example.org", data=message("m%d" % number))
        for runner in runners:
            self.assertEqual(runner.wait(120), 0)
        self.assertEqual(self.sandbox.flush().returncode, 0)
        subjects = sorted(got.message()["Subject"] for got in server.messages)
        self.assertEqual(subjects, sorted("m%d" % n for n in range(40)))

    def test_expired_message_returns_to_its_sender_and_can_be_tried_again(self):
        self.queue_one()
        server = self.start_server()
        done = self.sandbox.flush(later=6 * 86400)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"expired after 5 days", done.stderr)
        [notification] = server.messages
        self.assertEqual(notification.mail_from, "<>", "a notification goes from the null sender")
        self.assertEqual(notification.rcpt_tos, [SENDER])
        report = notification.message()
        self.assertEqual(report.get_content_type(), "multipart/report")
        self.assertEqual(report.get_param("report-type"), "delivery-status")
        parts = [part.get_content_type() for part in report.iter_parts()]
        self.assertEqual(parts, ["text/plain", "message/delivery-status", "text/rfc822-headers"])
        status = report.get_payload()[1].get_payload()
        self.assertEqual(status[1]["Final-Recipient"], "rfc822; admin@example.org")
        self.assertEqual(status[1]["Action"], "failed")
        self.assertEqual(status[1]["Status"], "5.4.7")
        [failed] = self.sandbox.listing()
        self.assertEqual(failed["state"], "failed")

        done = self.sandbox.postrix("--queue-retry=" + failed["id"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.sandbox.flush().returncode, 0)
        self.assertEqual(server.messages[1].rcpt_tos, ["admin@example.org"])
        self.assertEqual(self.sandbox.listing(), [])

    def test_delete_and_mailq(self):
        self.queue_one()
        link = os.path.join(self.sandbox.home, "mailq")
        os.symlink(os.path.realpath(POSTRIX), link)
        listed = subprocess.run([link, "-C", self.sandbox.config], capture_output=True, env=self.sandbox.env)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        [queued] = self.sandbox.listing()
        self.assertIn(queued["id"].encode(), listed.stdout)
        self.assertIn(b"to <admin@example.org> pending", listed.stdout)
        self.assertIn(b"Connection refused", listed.stdout)
        self.assertEqual(self.sandbox.postrix("--queue-delete=" + queued["id"]).returncode, 0)
        self.assertEqual(self.sandbox.listing(), [])
        self.assertEqual(self.sandbox.postrix("--queue-delete=" + queued["id"]).returncode, 64)


class FirstForm(QueueTestCase):
    def test_opted_in_the_first_form_queues_its_message_whole(self):
        attachment = os.path.join(self.sandbox.home, "report.bin")
        with open(attachment, "wb") as f:
            f.write(bytes(range(256)) * 300)
        with open(self.sandbox.config, "a") as f:
            f.write("greeting=Backups finished.\nsubject=Nightly report\n")
        never = self.sandbox.postrix("-a", attachment, "admin@example.org", "greeting")
        self.assertEqual(never.returncode, 75, "never by default: " + never.stderr.decode())
        done = self.sandbox.postrix("--queue", "-a", attachment, "admin@example.org", "greeting")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"Message queued.\n")
        self.assertIn(b"queued as", done.stderr)
        [queued] = self.sandbox.listing()
        server = self.start_server()
        self.assertEqual(self.sandbox.flush(later=600).returncode, 0)
        got = server.wait_message().message()
        self.assertEqual(got["Message-ID"], queued["message_id"])
        text, part = list(got.iter_parts())
        self.assertEqual(text.get_content().strip(), "Backups finished.")
        self.assertEqual(part.get_content(), bytes(range(256)) * 300)

        always = Sandbox(self.port, queue="always", subject="Hi", greeting="Hello")
        try:
            done = always.postrix("admin@example.org", "greeting")
            self.assertEqual((done.returncode, done.stdout), (0, b"Message queued.\n"), done.stderr)
            self.assertEqual(len(server.messages), 1, "queue=always sends nothing itself")
            self.assertEqual(always.flush().returncode, 0)
            self.assertEqual(server.wait_message(1).message()["Subject"], "Hi")
        finally:
            always.cleanup()


class Damage(QueueTestCase):
    def test_a_queue_others_may_change_is_refused(self):
        self.queue_one()
        for path, mode, fix in ((self.sandbox.queue, 0o770, b"chmod 700"),
                                (os.path.join(self.sandbox.queue, "new"), 0o777, b"chmod 700")):
            os.chmod(path, mode)
            for run in (lambda: self.sandbox.send("admin@example.org"), lambda: self.sandbox.flush(later=600)):
                done = run()
                self.assertEqual(done.returncode, 78, done.stderr)
                self.assertIn(fix, done.stderr)
            os.chmod(path, 0o700)
        [queued] = self.sandbox.listing()
        os.chmod(os.path.join(self.sandbox.queue, "deferred", queued["id"]), 0o666)
        done = self.sandbox.flush(later=600)
        self.assertEqual(done.returncode, 78, done.stderr)
        self.assertIn(b"chmod 600", done.stderr)

    def test_corrupt_and_truncated_files_are_set_aside_never_sent(self):
        ids = []
        for number in range(3):
            self.sandbox.send("-odq", "admin@example.org", data=message("m%d" % number))
        ids = [m["id"] for m in self.sandbox.listing()]
        with open(os.path.join(self.sandbox.queue, "data", ids[0]), "r+b") as f:
            f.seek(5)
            f.write(b"X")  # a changed byte: the checksum tells
        with open(os.path.join(self.sandbox.queue, "new", ids[1]), "r+b") as f:
            f.truncate(40)  # a torn envelope: no end line
        server = self.start_server()
        done = self.sandbox.flush()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([got.message()["Subject"] for got in server.messages], ["m2"])
        listed = {m["id"]: m for m in self.sandbox.listing()}
        self.assertEqual(listed[ids[0]]["state"], "unreadable")
        self.assertIn("cut short", listed[ids[1]]["problem"])

    def test_a_full_disk_queues_nothing_and_keeps_the_queue(self):
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        self.queue_one()
        before = self.sandbox.files("deferred")
        # A small tmpfs in place of the queue, holding what the queue held, in a mount namespace of its own.
        queue = self.sandbox.queue
        kept = sorted(os.listdir(os.path.join(queue, "data")))
        script = ('set -e; keep=$(mktemp -d); cp -a "$1"/. "$keep"/; mount -t tmpfs -o size=256k,mode=0700 tmpfs "$1"; '
                  'cp -a "$keep"/. "$1"/; rm -rf "$keep"; shift; exec "$@"')
        big = message(body="y" * 76 + "\n") + b"y" * (512 * 1024)
        command = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", queue, SENDMAIL, "-C",
                   self.sandbox.config, "-i", "-odq", "admin@example.org"]
        if os.getuid() != 0:
            command[1:1] = ["-r"]
        done = subprocess.run(command, input=big, capture_output=True, timeout=60, env=self.sandbox.env)
        if b"mount" in done.stderr and done.returncode not in (0, 75):
            self.skipTest("cannot mount a tmpfs here: %s" % done.stderr.decode(errors="replace"))
        self.assertEqual(done.returncode, 75, done.stderr)
        self.assertIn(b"No space left on device", done.stderr)
        self.assertEqual(self.sandbox.files("deferred"), before)
        self.assertEqual(self.sandbox.files("new"), [])
        self.assertEqual(self.sandbox.files("tmp"), [])
        self.assertEqual(sorted(os.listdir(os.path.join(queue, "data"))), kept)
        [queued] = self.sandbox.listing()
        self.assertEqual(queued["attempts"], 1)


class Crashes(QueueTestCase):
    """SIGKILL at each named point of writing and of sending; then a clean run."""

    ENQUEUE_POINTS = {"enqueue-written": 0, "enqueue-synced": 0, "enqueue-renamed": 1, "enqueue-done": 1}
    FLUSH_POINTS = ("flush-marked", "flush-replied", "flush-removed", "flush-removed-all")

    def test_killed_while_queueing(self):
        for point, queued in self.ENQUEUE_POINTS.items():
            with self.subTest(point=point):
                sandbox = Sandbox(self.port)
                try:
                    done = sandbox.send("-odq", "admin@example.org", env={"POSTRIX_CRASH_AT": point})
                    self.assertEqual(done.returncode, -signal.SIGKILL, "the crash point %s was not reached" % point)
                    self.assertEqual(len(sandbox.listing()), queued, "a message queued whole, or none")
                    self.assertEqual(sandbox.files("new"), [m["id"] for m in sandbox.listing()])
                    if not self.server:
                        self.start_server()
                    first = len(self.server.messages)
                    self.assertEqual(sandbox.flush().returncode, 0)
                    self.assertEqual(len(self.server.messages) - first, queued)
                    sandbox.flush(later=99999)
                    self.assertEqual(len(self.server.messages) - first, queued, "never twice")
                finally:
                    sandbox.cleanup()

    def test_killed_while_sending(self):
        self.start_server()
        for point in self.FLUSH_POINTS:
            with self.subTest(point=point):
                sandbox = Sandbox(self.port)
                try:
                    self.assertEqual(sandbox.send("-odq", "admin@example.org").returncode, 0)
                    [queued] = sandbox.listing()
                    first = len(self.server.messages)
                    done = sandbox.flush(env={"POSTRIX_CRASH_AT": point})
                    self.assertEqual(done.returncode, -signal.SIGKILL, "the crash point %s was not reached" % point)
                    self.assertEqual(sandbox.flush(later=600).returncode, 0)
                    sandbox.flush(later=99999)
                    ids = [got.message()["Message-ID"] for got in self.server.messages[first:]]
                    # Only a crash between the reply to the end of data and the removal may send it twice.
                    expected = 2 if point == "flush-replied" else 1
                    self.assertEqual(ids, [queued["message_id"]] * expected, point)
                    self.assertEqual(sandbox.listing(), [])
                finally:
                    sandbox.cleanup()

    def test_kill_9_during_a_large_flush(self):
        for number in range(3):
            body = ("line %d of a long report\n" % number) * 400000  # about 10 MiB
            self.assertEqual(self.sandbox.send("-odq", "admin@example.org", data=message("big %d" % number, body)).returncode, 0)
        server = self.start_server()
        runner = subprocess.Popen([POSTRIX, "-C", self.sandbox.config, "--flush"], env=self.sandbox.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        runner.send_signal(signal.SIGKILL)
        runner.wait(30)
        self.assertEqual(self.sandbox.flush(later=600).returncode, 0)
        self.sandbox.flush(later=99999)
        subjects = [got.message()["Subject"] for got in server.messages if got.accepted]
        for number in range(3):
            self.assertIn(subjects.count("big %d" % number), (1, 2), subjects)
        self.assertEqual(self.sandbox.listing(), [])


if __name__ == "__main__":
    unittest.main()
