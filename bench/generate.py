#!/usr/bin/env python3
"""`tidewell generate` over a mission with 2,000 report candidates, against one `curl` process
making the same timeline requests over one kept-alive connection.

The people list is cached by a first, unmeasured run (which also signs in), so each measured
run of tidewell is: start-up, reading the cached list, 2,000 timeline requests one after the
other, the report written. The baseline gets the exact sequence of URLs tidewell requested (as
the sandbox recorded them) and the session cookie from the working directory's cookies.json.
"""

import json
import os
import sys

import common

CANDIDATES = 2000
PERSONS = 3000
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
TARGET = 1.25


def session_cookie_header(working_path):
    """"Cookie: a=b; c=d" from the jar file, for the cookies the service host set."""
    pairs = []
    with open(os.path.join(working_path, "cookies.json"), encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            cookie = json.loads(line)
            domain = cookie["domain"]
            host = domain.get("HostOnly") or domain.get("Suffix") if isinstance(domain, dict) else None
            if host == "localhost":
                pairs.append(cookie["raw_cookie"].split(";", 1)[0])
    if not pairs:
        sys.exit("bench: no cookie for the service in cookies.json")
    return "Cookie: " + "; ".join(pairs)


def write_config(folder, name, sandbox, cookie, targets, compressed):
    """A curl config file requesting every target in order, output discarded; curl prints the
    number of new connections after each transfer."""
    path = os.path.join(folder, f"curl-{name}.config")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'cacert = "{sandbox.ca_file}"\nheader = "{cookie}"\nsilent\nfail\n')
        if compressed:
            f.write("compressed\n")
        for target in targets:
            f.write(f'url = "{sandbox.service}{target}"\noutput = "/dev/null"\n'
                    'write-out = "%{num_connects}\\n"\n')
    return path


def row(label, best, runs):
    return [label, common.fmt_seconds(best), f"{best / CANDIDATES * 1e3:.2f} ms",
            ", ".join(common.fmt_seconds(t) for t in runs)]


def main():
    common.check_binaries()
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", PERSONS,
                                                 "--candidates", CANDIDATES) as sandbox:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        # Warm-up: signs in, downloads and caches the people list, fetches every timeline.
        common.run_tidewell("generate", sandbox, work, tmp)

        sandbox.control("POST", "/reset")
        common.run_tidewell("generate", sandbox, work, tmp)
        counters = sandbox.control("GET", "/counters")
        if counters.get("timeline") != CANDIDATES or counters.get("people", 0) != 0:
            sys.exit(f"bench: a warm run should make {CANDIDATES} timeline requests only: {counters}")
        targets = [r["target"] for r in sandbox.control("GET", "/requests?endpoint=timeline")]

        # The baseline asks for the same compression as tidewell (libcurl offers every coding
        # it supports, like `curl --compressed`), so both read the same bytes; a run without
        # compression is shown for comparison.
        cookie = session_cookie_header(work)
        configs = {"same": write_config(tmp, "same", sandbox, cookie, targets, compressed=True),
                   "plain": write_config(tmp, "plain", sandbox, cookie, targets, compressed=False)}
        curl_env = {k: v for k, v in os.environ.items() if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}

        times = {"tidewell": [], "same": [], "plain": []}
        for _ in range(ROUNDS):
            times["tidewell"].append(common.run_tidewell("generate", sandbox, work, tmp).wall)
            for kind, config in configs.items():
                sandbox.control("POST", "/reset")
                baseline = common.run(["curl", "-K", config], env=curl_env, cwd=tmp)
                if baseline.status != 0:
                    sys.exit(f"bench: the curl baseline failed with status {baseline.status}")
                connects = sum(int(n) for n in baseline.stdout.split())
                if connects != 1 or sandbox.control("GET", "/counters").get("timeline") != CANDIDATES:
                    sys.exit(f"bench: the baseline should make {CANDIDATES} requests on one "
                             f"connection (connections: {connects})")
                times[kind].append(baseline.wall)

    # The machine is shared, so the fastest of the rounds (the least disturbed one) is compared.
    tw, cu, plain = (min(times[k]) for k in ("tidewell", "same", "plain"))
    ratio = round(tw / cu, 3)
    common.table(f"generate: {CANDIDATES} timeline requests, best of {ROUNDS} rounds", [
        ["process", "wall time", "per request", "runs"],
        row("tidewell generate (cached people list)", tw, times["tidewell"]),
        row("curl -K --compressed (one connection)", cu, times["same"]),
        row("curl -K, no compression (for comparison)", plain, times["plain"]),
        ["ratio tidewell / curl --compressed", f"{ratio:.2f}", "", ""],
        ["ratio tidewell / curl, no compression", f"{tw / plain:.2f}", "", ""],
    ])
    holds = ratio <= TARGET
    common.save("generate", ratio, f"<= {TARGET}", holds, unit="ratio of wall times",
                tidewell_seconds=round(tw, 4), curl_seconds=round(cu, 4),
                curl_uncompressed_seconds=round(plain, 4), requests=CANDIDATES,
                runs={k: [round(t, 4) for t in v] for k, v in times.items()})
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
