"""A TCP proxy on loopback that delays every byte by a fixed time in each direction, as a link with that
one-way latency would, and keeps a transcript of who sent what when. The kernel here has no netem, so the
benchmarks put this between client and server to make round trips cost what they cost on a real link.

    proxy = DelayProxy(listen_port, target_port, delay_seconds)   # starts serving in a thread of its own
    ...connect to ("127.0.0.1", listen_port)...
    proxy.wait_idle()          # until every connection so far has ended on both sides
    proxy.transcripts()        # one list per finished connection: [(seconds, "C" or "S", byte count), ...]
    proxy.close()

Bytes keep their order; each chunk is released `delay` after it arrived. Only loopback is used.
"""
import asyncio
import threading
import time


def round_trips(transcript):
    """Server flights in a transcript: maximal runs of server-to-client chunks. Each is a wait of the client
    for the server (the greeting included, the TCP handshake not): with a one-way delay d, each costs 2 d."""
    flights = 0
    previous = None
    for _, direction, _ in transcript:
        if direction == "S" and previous != "S":
            flights += 1
        previous = direction
    return flights


class DelayProxy:
    def __init__(self, listen_port, target_port, delay, host="127.0.0.1"):
        self.delay = delay
        self.host = host
        self.target_port = target_port
        self._done = []
        self._active = 0
        self._lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(listen_port,), daemon=True)
        self._thread.start()
        self._started.wait()

    def _run(self, listen_port):
        asyncio.set_event_loop(self._loop)
        self._server = self._loop.run_until_complete(
            asyncio.start_server(self._serve, self.host, listen_port))
        self._started.set()
        self._loop.run_forever()

    async def _serve(self, client_reader, client_writer):
        transcript = []
        with self._lock:
            self._active += 1
        try:
            await self._relay(client_reader, client_writer, transcript)
        finally:
            with self._lock:
                self._active -= 1

    async def _relay(self, client_reader, client_writer, transcript):
        try:
            server_reader, server_writer = await asyncio.open_connection(self.host, self.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self._pump(client_reader, server_writer, "C", transcript),
                             self._pump(server_reader, client_writer, "S", transcript))
        with self._lock:
            self._done.append(transcript)

    async def _pump(self, reader, writer, direction, transcript):
        queue = asyncio.Queue()

        async def release():
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    break
                writer.write(data)
                await writer.drain()
            try:
                writer.write_eof()
            except (OSError, RuntimeError):
                pass

        releaser = asyncio.ensure_future(release())
        try:
            while True:
                data = await reader.read(65536)
                now = time.monotonic()
                if not data:
                    break
                transcript.append((now, direction, len(data)))
                queue.put_nowait((now + self.delay, data))
        except OSError:
            pass
        queue.put_nowait((time.monotonic() + self.delay, None))
        try:
            await releaser
        except OSError:
            pass
        writer.close()

    def transcripts(self):
        with self._lock:
            return [sorted(t) for t in self._done]

    def wait_idle(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self._lock:
                if self._active == 0:
                    return True
            time.sleep(0.01)
        return False

    def clear(self):
        with self._lock:
            self._done.clear()

    def close(self):
        self._loop.call_soon_threadsafe(self._server.close)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=5)
