"""A local RFC 3161 timestamp server for the signing tests, so that no test needs the network.

    with TimestampServer(tsa_folder) as server:   # tsa_folder: see harness.identities.make_timestamp_authority
        server.url, server.requests               # where it listens (127.0.0.1), requests answered

It answers each request with `openssl ts -reply` in a thread of the test process; once stopped,
its port refuses connections, as a server that is down does. TimestampServer(folder, answers=N)
answers the first N requests only, and every later one with an error, as a server that fails in
the middle of a release. server.failures keeps what openssl said for each query it could not answer,
so a test that counts answers can tell a server fault from a fault of the release.
"""
from __future__ import annotations

import http.server
import pathlib
import subprocess
import tempfile
import threading


class TimestampServer:
    def __init__(self, folder: pathlib.Path, answers: int | None = None):
        self.folder = pathlib.Path(folder)
        self.answers = answers
        self.requests = 0
        self.failures: list[str] = []
        self._lock = threading.Lock()
        self._server = http.server.HTTPServer(("127.0.0.1", 0), self._handler())
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_port}"

    def __enter__(self) -> "TimestampServer":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def stop(self) -> None:
        if self._thread.is_alive():
            self._server.shutdown()
            self._thread.join()
        self._server.server_close()

    def reply(self, query: bytes) -> bytes | None:
        """The signed timestamp token for a query, or None when openssl cannot make one."""
        with tempfile.TemporaryDirectory() as scratch:
            query_file, reply_file = pathlib.Path(scratch, "query.tsq"), pathlib.Path(scratch, "reply.tsr")
            query_file.write_bytes(query)
            made = subprocess.run(
                [
                    "openssl",
                    "ts",
                    "-reply",
                    "-config",
                    str(self.folder / "ts.cnf"),
                    "-queryfile",
                    str(query_file),
                    "-inkey",
                    str(self.folder / "tsa.key"),
                    "-signer",
                    str(self.folder / "tsa.pem"),
                    "-out",
                    str(reply_file),
                ],
                capture_output=True,
            )
            if made.returncode != 0:
                with self._lock:
                    self.failures.append(made.stderr.decode(errors="replace"))
                return None
            with self._lock:
                self.requests += 1
            return reply_file.read_bytes()

    def _handler(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if server.answers is not None and server.requests >= server.answers:
                    self.send_error(503, "no more timestamps")
                    return
                reply = server.reply(query)
                if reply is None:
                    self.send_error(500, "openssl ts could not answer")
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        return Handler
