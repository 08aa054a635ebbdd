"""Shared pieces of the benchmarks: the built binaries, a sandbox on loopback, timing whole
processes (wall time and peak memory through wait4), the result table and the JSON result file.

Every benchmark works in its own temporary folder, removed at the end with the sandbox stopped.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", "build")
if not os.path.isabs(BUILD):
    BUILD = os.path.join(ROOT, BUILD)
TIDEWELL = os.path.join(BUILD, "tidewell")
SANDBOX = os.path.join(BUILD, "sandbox", "tidewell-sandbox")
RESULTS = os.path.join(ROOT, "bench", "results")
PASSWORD = "sandbox-password"


def check_binaries():
    for binary in (TIDEWELL, SANDBOX):
        if not os.access(binary, os.X_OK):
            sys.exit(f"bench: {binary} is missing; run 'make bench' (it builds first)")


class Scratch:
    """A temporary folder, removed on exit."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="tidewell-bench.")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


class Sandbox:
    """tidewell-sandbox serve in `folder`, started on entry (waits for READY), stopped on exit."""

    def __init__(self, folder, *args):
        self.folder = folder
        self.args = [str(a) for a in args]

    def __enter__(self):
        out_path = os.path.join(self.folder, "sandbox.out")
        err_path = os.path.join(self.folder, "sandbox.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            self.process = subprocess.Popen(
                [SANDBOX, "serve", "--dir", os.path.join(self.folder, "sandbox"), *self.args],
                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        deadline = time.monotonic() + 120
        while True:
            with open(out_path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            if "READY" in lines:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                with open(err_path, encoding="utf-8", errors="replace") as f:
                    sys.exit("bench: the sandbox did not start: " + f.read())
            time.sleep(0.05)
        self.settings = dict(line.split("=", 1) for line in lines if "=" in line)
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    @property
    def service(self):
        return self.settings["SERVICE_ORIGIN"]

    @property
    def ca_file(self):
        return self.settings["SSL_CERT_FILE"]

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.settings["CONTROL"] + path, data=data, method=method)
        with urllib.request.urlopen(request, timeout=120) as response:
            return json.load(response)

    def tidewell_env(self, working_path):
        """The environment of a tidewell run: every setting given, so nothing is asked."""
        env = {k: v for k, v in os.environ.items() if k != "TIDEWELL_LOG"}
        env.update(CHURCH_USERNAME=self.settings["CHURCH_USERNAME"], CHURCH_PASSWORD=PASSWORD,
                   WORKING_PATH=working_path, SERVICE_ORIGIN=self.service,
                   IDENTITY_ORIGIN=self.settings["IDENTITY_ORIGIN"],
                   SSL_CERT_FILE=self.ca_file, CURL_CA_BUNDLE=self.ca_file)
        return env


class Run:
    def __init__(self, wall, peak_kib, status, stdout, cpu=0.0):
        self.wall = wall          # seconds
        self.peak_kib = peak_kib  # maximum resident set size of the process, KiB
        self.status = status
        self.stdout = stdout
        self.cpu = cpu            # user and system CPU seconds of the process


def run(argv, env=None, cwd=None, stdin_path=None):
    """Runs one process to its end; returns its wall time, peak memory and standard output."""
    out = tempfile.TemporaryFile()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin, stdout=out,
                                   stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin_path:
            stdin.close()
    out.seek(0)
    text = out.read().decode("utf-8", errors="replace")
    out.close()
    return Run(wall, usage.ru_maxrss, process.returncode, text, usage.ru_utime + usage.ru_stime)


def run_tidewell(word, sandbox, working_path, cwd):
    """Runs `tidewell word`; exits the benchmark when the command fails."""
    result = run([TIDEWELL, word], env=sandbox.tidewell_env(working_path), cwd=cwd)
    if result.status != 0 or "Ran into an error" in result.stdout:
        sys.exit(f"bench: tidewell {word} failed (status {result.status}): {result.stdout}")
    return result


def median(values):
    return statistics.median(values)


def fmt_seconds(s):
    return f"{s * 1000:.0f} ms" if s < 10 else f"{s:.2f} s"


def fmt_bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB"):
        if n < 1024 or unit == "GiB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024


def table(title, rows):
    """Prints rows (lists of cells; the first row is the header) as an aligned table."""
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    print(f"\n{title}")
    for n, r in enumerate(rows):
        print("  " + "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))


def save(name, value, target, holds, **extra):
    """Writes bench/results/<name>.json and prints the verdict line."""
    os.makedirs(RESULTS, exist_ok=True)
    record = {"name": name, "value": value, "target": target, "holds": bool(holds),
              "time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), **extra}
    path = os.path.join(RESULTS, name + ".json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"  {name}: {value} (target {target}) -> {'holds' if holds else 'MISSED'}"
          f"   [{os.path.relpath(path, ROOT)}]")
    return bool(holds)
