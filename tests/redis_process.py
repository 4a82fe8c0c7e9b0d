"""A real redis-server on a free loopback port, for tests and benchmarks."""

import os
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RedisServer:
    """Runs redis-server without persistence in a temporary folder.

    `stop()` and `start()` take the server down and up again on the same port, so tests can
    put a client in front of a dead server and watch it recover.
    """

    def __init__(self, password=None, extra_args=()):
        self.password = password
        self.extra_args = list(extra_args)
        self.port = free_port()
        self._dir = tempfile.mkdtemp(prefix="redis-")
        self._process = None

    @property
    def url(self):
        auth = ":{}@".format(self.password) if self.password else ""
        return "redis://{}127.0.0.1:{}/0".format(auth, self.port)

    @property
    def running(self):
        return self._process is not None

    def start(self):
        binary = shutil.which("redis-server")
        if binary is None:
            raise RuntimeError("redis-server is not installed; install it (apt-get install redis-server)")
        args = [binary, "--port", str(self.port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                "--dir", self._dir]
        if self.password:
            args += ["--requirepass", self.password]
        args += self.extra_args
        log = os.path.join(self._dir, "server.log")
        with open(log, "wb") as out:
            self._process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                self._process = None
                with open(log, errors="replace") as out:
                    raise RuntimeError("redis-server exited at start-up (port {}): {}".format(self.port, out.read()[-2000:]))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("redis-server did not accept connections on port {}".format(self.port))

    def stop(self):
        if self._process is not None:
            self._process.terminate()
            self._process.wait(timeout=10)
            self._process = None

    def close(self):
        self.stop()
        shutil.rmtree(self._dir, ignore_errors=True)

    def client(self):
        import redis

        return redis.Redis(host="127.0.0.1", port=self.port, password=self.password)

    def flush(self):
        self.client().flushall()


def running(password=None, extra_args=()):
    """A started server; `extra_args` are more redis-server options (TLS, unix socket, ACL users)."""
    return RedisServer(password=password, extra_args=extra_args).start()


