#!/usr/bin/env python3
"""`tidewell generate` over a mission with 2,000 report candidates behind a service that answers
every request 50 ms late, as a distant one does: one timeline request at a time
(TIDEWELL_PARALLEL_REQUESTS=1, recorded for comparison) and eight in flight, against
`curl --parallel --parallel-max 8` making the same requests with the same cookie.

The people list is cached by a first, unmeasured run (which also signs in), so each measured run
of tidewell is: start-up, reading the cached list, 2,000 timeline requests, the report written.
The sandbox serves HTTP/1.1 only, so eight in flight means eight kept-alive connections, for
tidewell and curl alike.
"""

import os
import sys

import common
from generate import session_cookie_header

CANDIDATES = 2000
PERSONS = 3000
LATENCY_MS = 50
PARALLEL = 8
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
TARGET_SECONDS = 15.0
TARGET_RATIO = 1.25


def write_config(folder, sandbox, cookie, targets):
    """A curl config file requesting every target, output discarded, compressed like tidewell;
    curl prints the number of new connections after each transfer."""
    path = os.path.join(folder, "curl-parallel.config")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'cacert = "{sandbox.ca_file}"\nheader = "{cookie}"\nsilent\nfail\ncompressed\n')
        for target in targets:
            f.write(f'url = "{sandbox.service}{target}"\noutput = "/dev/null"\n'
                    'write-out = "%{num_connects}\\n"\n')
    return path


def generate(sandbox, work, tmp, parallel):
    """One measured `tidewell generate`; checks it made one request per candidate and never had
    more than `parallel` in flight."""
    sandbox.control("POST", "/reset", {})
    env = sandbox.tidewell_env(work)
    env["TIDEWELL_PARALLEL_REQUESTS"] = str(parallel)
    result = common.run([common.TIDEWELL, "generate"], env=env, cwd=tmp)
    if result.status != 0 or "Ran into an error" in result.stdout:
        sys.exit(f"bench: tidewell generate failed (status {result.status}): {result.stdout}")
    counters = sandbox.control("GET", "/counters")
    peak = sandbox.control("GET", "/in_flight")["timeline"]["max"]
    if counters.get("timeline") != CANDIDATES or counters.get("people", 0) != 0 or peak > parallel:
        sys.exit(f"bench: a warm run should make {CANDIDATES} timeline requests only, at most "
                 f"{parallel} at once: {counters}, at most {peak} at once")
    return result, peak


def main():
    common.check_binaries()
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", PERSONS, "--candidates", CANDIDATES,
                                                 "--latency-ms", LATENCY_MS) as sandbox:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        # Warm-up: signs in, downloads and caches the people list, fetches every timeline.
        env = sandbox.tidewell_env(work)
        env["TIDEWELL_PARALLEL_REQUESTS"] = str(PARALLEL)
        warm = common.run([common.TIDEWELL, "generate"], env=env, cwd=tmp)
        if warm.status != 0 or "Ran into an error" in warm.stdout:
            sys.exit(f"bench: the warm-up run failed: {warm.stdout}")

        # One request at a time costs 2,000 round trips: measured once, for comparison. Its
        # requests, in candidate order, are the baseline's.
        one, _ = generate(sandbox, work, tmp, 1)
        targets = [r["target"] for r in sandbox.control("GET", "/requests?endpoint=timeline")]
        config = write_config(tmp, sandbox, session_cookie_header(work), targets)
        curl_env = {k: v for k, v in os.environ.items() if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
        runs = {"tidewell_1": [one], "tidewell_8": [], "curl": []}
        peaks = []
        for _ in range(ROUNDS):
            result, peak = generate(sandbox, work, tmp, PARALLEL)
            runs["tidewell_8"].append(result)
            peaks.append(peak)
            sandbox.control("POST", "/reset", {})
            baseline = common.run(["curl", "--parallel", "--parallel-max", str(PARALLEL), "-K", config],
                                  env=curl_env, cwd=tmp)
            if baseline.status != 0:
                sys.exit(f"bench: the curl baseline failed with status {baseline.status}")
            connects = sum(int(n) for n in baseline.stdout.split())
            if connects > PARALLEL or sandbox.control("GET", "/counters").get("timeline") != CANDIDATES:
                sys.exit(f"bench: the baseline should make {CANDIDATES} requests on at most {PARALLEL} "
                         f"connections (connections: {connects})")
            runs["curl"].append(baseline)

    # The machine is shared, so the fastest of the rounds (the least disturbed one) is compared.
    best = {k: min(v, key=lambda r: r.wall) for k, v in runs.items()}
    t1, t8, cu = (best[k].wall for k in ("tidewell_1", "tidewell_8", "curl"))
    ratio = round(t8 / cu, 3)
    mib = lambda r: f"{r.peak_kib / 1024:.1f} MiB"
    common.table(f"latency: {CANDIDATES} timeline requests, each answered {LATENCY_MS} ms late, "
                 f"best of {ROUNDS} rounds", [
        ["process", "wall time", "peak memory", "runs"],
        [f"tidewell generate, TIDEWELL_PARALLEL_REQUESTS={PARALLEL}", common.fmt_seconds(t8),
         mib(best["tidewell_8"]), ", ".join(common.fmt_seconds(r.wall) for r in runs["tidewell_8"])],
        [f"curl --parallel --parallel-max {PARALLEL}", common.fmt_seconds(cu), mib(best["curl"]),
         ", ".join(common.fmt_seconds(r.wall) for r in runs["curl"])],
        ["tidewell generate, one at a time (for comparison)", common.fmt_seconds(t1), mib(best["tidewell_1"]),
         common.fmt_seconds(t1)],
        [f"ratio tidewell ({PARALLEL}) / curl --parallel", f"{ratio:.2f}", "", ""],
        [f"most requests in flight at once (sandbox)", str(max(peaks)), "", ""],
    ])
    holds = t8 < TARGET_SECONDS and ratio <= TARGET_RATIO
    common.save("latency", ratio, f"<= {TARGET_RATIO} and under {TARGET_SECONDS:.0f} s", holds,
                unit="ratio of wall times", tidewell_parallel_seconds=round(t8, 4),
                curl_parallel_seconds=round(cu, 4), tidewell_one_at_a_time_seconds=round(t1, 4),
                tidewell_parallel_peak_kib=best["tidewell_8"].peak_kib,
                tidewell_one_at_a_time_peak_kib=best["tidewell_1"].peak_kib,
                curl_parallel_peak_kib=best["curl"].peak_kib, in_flight_max=max(peaks),
                parallel=PARALLEL, latency_ms=LATENCY_MS, requests=CANDIDATES,
                runs={k: [round(r.wall, 4) for r in v] for k, v in runs.items()})
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
