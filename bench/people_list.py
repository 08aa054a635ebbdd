#!/usr/bin/env python3
"""The people list of a 50,000-person mission served from the cache: `tidewell generate`
reading, filtering and parsing it, against `python3 -c 'import json; json.load(...)'` on the
same file.

No person of the mission is a report candidate, so once a first (unmeasured) run has signed in
and cached the list, a run of `tidewell generate` is: start-up, reading and parsing the cache
file into records, filtering (0 candidates), writing an empty report; no request is sent.
Peak memory is the whole process's maximum resident set size.
"""

import glob
import os
import sys

import common

PERSONS = 50000
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
TIME_TARGET = 0.5  # at most half of python3's time
MEMORY_TARGET = 3.0


def main():
    common.check_binaries()
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", PERSONS,
                                                 "--candidates", 0) as sandbox:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        common.run_tidewell("generate", sandbox, work, tmp)  # signs in, downloads, caches
        (cache_file,) = glob.glob(os.path.join(work, "people_lists", "*.json"))
        size = os.path.getsize(cache_file)

        sandbox.control("POST", "/reset")
        tidewell, python, startup = [], [], []
        for _ in range(ROUNDS):
            tidewell.append(common.run_tidewell("generate", sandbox, work, tmp))
            python.append(common.run(["python3", "-c", "import json, sys; json.load(open(sys.argv[1]))",
                                      cache_file]))
            startup.append(common.run_tidewell("help", sandbox, work, tmp))
        if python[0].status != 0:
            sys.exit("bench: python3 could not read the cache file")
        counters = sandbox.control("GET", "/counters")
        if any(counters.values()):
            sys.exit(f"bench: a run from the cache should send no request: {counters}")

    # The machine is shared, so the fastest round (the least disturbed) is compared.
    tw_time, py_time = min(r.wall for r in tidewell), min(r.wall for r in python)
    tw_peak = max(r.peak_kib for r in tidewell) * 1024
    py_peak = max(r.peak_kib for r in python) * 1024
    idle_peak = max(r.peak_kib for r in startup) * 1024
    time_ratio = round(tw_time / py_time, 3)
    memory_ratio = round(tw_peak / size, 3)
    common.table(f"people list from the cache: {PERSONS} persons, {common.fmt_bytes(size)} file, "
                 f"best of {ROUNDS} rounds", [
        ["process", "wall time", "peak memory", "peak / file size"],
        ["tidewell generate (read, parse, filter)", common.fmt_seconds(tw_time),
         common.fmt_bytes(tw_peak), f"{memory_ratio:.2f}"],
        ["python3 json.load", common.fmt_seconds(py_time), common.fmt_bytes(py_peak),
         f"{py_peak / size:.2f}"],
        ["tidewell help (start-up only, for scale)", common.fmt_seconds(min(r.wall for r in startup)),
         common.fmt_bytes(idle_peak), ""],
        ["ratio tidewell / python3", f"{time_ratio:.2f}", "", ""],
    ])
    time_holds = time_ratio <= TIME_TARGET
    memory_holds = memory_ratio <= MEMORY_TARGET
    common.save("people_list", time_ratio, f"<= {TIME_TARGET} (at most half of python3's time)", time_holds,
                unit="ratio of wall times", tidewell_seconds=round(tw_time, 4),
                python_seconds=round(py_time, 4), file_bytes=size, persons=PERSONS)
    common.save("people_list_memory", memory_ratio, f"<= {MEMORY_TARGET}", memory_holds,
                unit="peak resident memory / cache file size", tidewell_peak_bytes=tw_peak,
                python_peak_bytes=py_peak, startup_peak_bytes=idle_peak, file_bytes=size)
    return 0 if time_holds and memory_holds else 1


if __name__ == "__main__":
    sys.exit(main())
