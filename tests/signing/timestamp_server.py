#!/usr/bin/env python3
"""A local RFC 3161 timestamp server for the signing tests, so that no test needs the network.

    timestamp_server.py DIR     DIR holds tsa.key, tsa.pem (a time-stamping certificate) and
                                ts.cnf (the `openssl ts` configuration); prints the port it
                                listens on (127.0.0.1), then answers until killed. Every request
                                is counted in DIR/requests.
"""
import http.server
import os
import subprocess
import sys
import tempfile

folder = sys.argv[1]


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as scratch:
            query_file = os.path.join(scratch, "query.tsq")
            reply_file = os.path.join(scratch, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(folder, "ts.cnf"), "-queryfile", query_file,
                 "-inkey", os.path.join(folder, "tsa.key"), "-signer", os.path.join(folder, "tsa.pem"),
                 "-out", reply_file], capture_output=True)
            if made.returncode != 0:
                self.send_error(500, made.stderr.decode(errors="replace")[:200])
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
        with open(os.path.join(folder, "requests"), "a") as f:
            f.write("request\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_port, flush=True)
server.serve_forever()
