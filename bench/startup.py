#!/usr/bin/env python3
"""Start-up: `tidewell help` against `curl --version`, both whole processes, with hyperfine
when it is installed, else a loop of timed runs. Every setting is given through the
environment, so tidewell asks nothing; it sends nothing at start-up either.
"""

import json
import os
import shutil
import statistics
import sys

import common

RUNS = int(os.environ.get("BENCH_STARTUP_RUNS", "100"))
TARGET = 2.0


def with_hyperfine(tmp, env, commands):
    export = os.path.join(tmp, "hyperfine.json")
    result = common.run(["hyperfine", "--shell=none", "--warmup", "5", "--runs", str(RUNS),
                         "--export-json", export, *commands], env=env, cwd=tmp)
    if result.status != 0:
        sys.exit("bench: hyperfine failed")
    with open(export, encoding="utf-8") as f:
        return [r["times"] for r in json.load(f)["results"]]


def with_loop(tmp, env, commands):
    times = []
    for command in commands:
        argv = command.split()
        for _ in range(5):
            common.run(argv, env=env, cwd=tmp)
        times.append([common.run(argv, env=env, cwd=tmp).wall for _ in range(RUNS)])
    return times


def main():
    common.check_binaries()
    with common.Scratch() as tmp:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        env = {k: v for k, v in os.environ.items() if k != "TIDEWELL_LOG"}
        env.update(CHURCH_USERNAME="elder.demo", CHURCH_PASSWORD=common.PASSWORD, WORKING_PATH=work)
        commands = [f"{common.TIDEWELL} help", "curl --version"]
        tool = "hyperfine" if shutil.which("hyperfine") else "loop"
        times = (with_hyperfine if tool == "hyperfine" else with_loop)(tmp, env, commands)

    tw, cu = min(times[0]), min(times[1])
    ratio = round(tw / cu, 3)
    rows = [["process", "min", "median", "mean"]]
    for label, t in (("tidewell help", times[0]), ("curl --version", times[1])):
        rows.append([label, f"{min(t) * 1e3:.1f} ms", f"{statistics.median(t) * 1e3:.1f} ms",
                     f"{statistics.mean(t) * 1e3:.1f} ms"])
    rows.append(["ratio tidewell / curl (min)", f"{ratio:.2f}", "", ""])
    common.table(f"start-up: {RUNS} runs each ({tool})", rows)
    holds = ratio <= TARGET
    common.save("startup", ratio, f"<= {TARGET}", holds, unit="ratio of wall times (fastest run)",
                tool=tool, runs=RUNS, tidewell_seconds=round(tw, 5), curl_seconds=round(cu, 5),
                tidewell_median_seconds=round(statistics.median(times[0]), 5),
                curl_median_seconds=round(statistics.median(times[1]), 5))
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
