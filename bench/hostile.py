#!/usr/bin/env python3
"""Hostile inputs: the CPU a timeline of many bad elements costs (`tidewell generate` against the
sandbox, one candidate whose timeline is an array of about 1.3 million empty objects, just under
the timeline's body limit, a few kilobytes of gzip on the wire); the start-up cost of a cookie
file of 40,000 lines (`tidewell help` loads the jar); and the memory and CPU of bodies nested
deep (the sandbox's "deep" fault): a people list of 120 MiB decoded whose one extra element
holds arrays nested about 63 million deep (about 120 KiB of gzip on the wire), and a timeline
of just under 4 MiB nested the same way (a few KiB of gzip); and kept report progress
(report_progress.json) of arrays nested deep, 50 MiB (larger than any kept progress is read)
and 15 MiB (nested too deep), which a run sets aside. Memory is the peak resident size
of the run less that of the bare process (`tidewell help`). BEFORE names another build's
tidewell to compare with (for instance the main branch's), run on the same inputs; the deep bodies
are run by this build alone.
"""

import json
import os
import sys
import time
import urllib.request

import common

BAD_ELEMENTS = 1_300_000
COOKIE_LINES = 40_000
TARGET_TIMELINE = 2.0  # seconds for the whole generate run
TARGET_JAR = 1.0       # seconds for start-up with the long jar
DEEP_PEOPLE = 120 << 20                 # bytes of the deep people list, decoded
DEEP_TIMELINE = (4 << 20) - (64 << 10)  # bytes of the deep timeline, decoded (limit 4 MiB)
TARGET_DEEP_MEMORY = 64 << 20           # bytes above the bare process
TARGET_DEEP_CPU = 0.25                  # CPU seconds per MiB decoded
DEEP_PROGRESS = (50 << 20, 15 << 20)    # bytes of the deep kept progress files


def people():
    assigned = int((time.time() - 5 * 86400) * 1000)
    return [{"personGuid": "bad-timeline", "firstName": "Ana", "zuzedaziStatusId": 20,
             "personStatusId": 1, "missionId": 1, "zoneId": 1, "zoneName": "North",
             "districtId": 1, "areaName": "Harbour", "zuzedaziAssignedDate": assigned}]


def cookie_file(path):
    with open(path, "w", encoding="utf-8") as f:
        for n in range(COOKIE_LINES):
            domain = f"d{n // 50}.example"
            f.write(json.dumps({"raw_cookie": f"k{n % 50}=v{n}", "path": ["/", False],
                                "domain": {"HostOnly": domain}, "expires": "SessionEnd"},
                               separators=(",", ":")) + "\n")
    os.chmod(path, 0o600)


def load_mission(sandbox, fixture):
    """Posts the fixture as JSON (a form-encoded body would be capped at 8 KiB)."""
    data = json.dumps(fixture, separators=(",", ":")).encode()
    request = urllib.request.Request(sandbox.settings["CONTROL"] + "/mission", data=data, method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=120) as response:
        response.read()


def measure(binary, tmp, sandbox, label):
    rows = []
    work = os.path.join(tmp, label + "-timeline")
    os.mkdir(work)
    env = sandbox.tidewell_env(work)
    common.run([binary, "generate"], env=env, cwd=tmp)  # signs in and caches the people list
    os.remove(os.path.join(work, "reports", os.listdir(os.path.join(work, "reports"))[0]))
    timeline = common.run([binary, "generate"], env=env, cwd=tmp)

    work = os.path.join(tmp, label + "-jar")
    os.mkdir(work)
    cookie_file(os.path.join(work, "cookies.json"))
    jar = common.run([binary, "help"], env=sandbox.tidewell_env(work), cwd=tmp)
    return timeline, jar


def write_deep_progress(path, size):
    """Kept progress of about `size` bytes whose verdicts are arrays nested deep, written a
    piece at a time: a process started while this one held the whole text would count it in
    its own peak (a child's peak includes what it shared with its parent before exec)."""
    depth = size // 2 - 32
    piece = 1 << 20
    with open(path, "w") as f:
        f.write('{"people_list":"x","uncontacted":')
        for bracket in "[]":
            for start in range(0, depth, piece):
                f.write(bracket * min(piece, depth - start))
        f.write("}")


def measure_deep(binary, tmp, sandbox, label):
    """The deep people list (downloaded, no cache yet) and the deep timeline (the list cached):
    each a `tidewell generate` run, with the bare process's peak for reference."""
    work = os.path.join(tmp, label + "-deep")
    os.mkdir(work)
    env = sandbox.tidewell_env(work)
    bare = common.run([binary, "help"], env=env, cwd=tmp)
    sandbox.control("POST", "/faults", {"endpoint": "people", "kind": "deep", "bytes": DEEP_PEOPLE})
    people_run = common.run([binary, "generate"], env=env, cwd=tmp)
    for name in os.listdir(os.path.join(work, "reports")):
        os.remove(os.path.join(work, "reports", name))
    sandbox.control("POST", "/faults", {"endpoint": "timeline", "kind": "deep", "bytes": DEEP_TIMELINE})
    timeline_run = common.run([binary, "generate"], env=env, cwd=tmp)
    sandbox.control("POST", "/reset")
    progress_runs = []
    for size in DEEP_PROGRESS:
        for name in os.listdir(os.path.join(work, "reports")):
            os.remove(os.path.join(work, "reports", name))
        write_deep_progress(os.path.join(work, "report_progress.json"), size)
        progress_runs.append(common.run([binary, "generate"], env=env, cwd=tmp))
    for run in (people_run, timeline_run, *progress_runs):
        if run.status != 0 or "Ran into an error" in run.stdout:
            sys.exit(f"bench: tidewell generate failed on a deep body (status {run.status}): {run.stdout}")
    return bare, people_run, timeline_run, progress_runs


def deep_figures(bare, run, decoded):
    above = max(0, run.peak_kib - bare.peak_kib) * 1024
    return above, run.cpu / (decoded / (1 << 20))


def main():
    common.check_binaries()
    binaries = [("this build", common.TIDEWELL)]
    if os.environ.get("BEFORE"):
        binaries.insert(0, ("before", os.environ["BEFORE"]))
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", "1") as sandbox:
        load_mission(sandbox, {"persons": people(), "timelines": {"bad-timeline": [{}] * BAD_ELEMENTS}})
        results = [(label, *measure(binary, tmp, sandbox, label.replace(" ", "-")))
                   for label, binary in binaries]
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", "20") as sandbox:
        # This build only: a build that keeps whole trees needs gigabytes for these bodies.
        deep = [(label, *measure_deep(binary, tmp, sandbox, label.replace(" ", "-"))) for label, binary in binaries[-1:]]
    rows = [["build", "timeline of bad elements", "peak memory", "start-up, 40,000 cookie lines"]]
    for label, timeline, jar in results:
        rows.append([label, common.fmt_seconds(timeline.wall), common.fmt_bytes(timeline.peak_kib * 1024),
                     common.fmt_seconds(jar.wall)])
    common.table(f"hostile inputs: {BAD_ELEMENTS:,} bad timeline elements; {COOKIE_LINES:,} cookie lines", rows)
    rows = [["build", "body", "wall", "CPU", "CPU per MiB", "peak memory", "above the bare process"]]
    for label, bare, people_run, timeline_run, progress_runs in deep:
        bodies = [("people list, 120 MiB", people_run, DEEP_PEOPLE), ("timeline, 4 MiB", timeline_run, DEEP_TIMELINE)]
        bodies += [(f"kept progress, {size >> 20} MiB", run, size) for size, run in zip(DEEP_PROGRESS, progress_runs)]
        for body, run, decoded in bodies:
            above, per_mib = deep_figures(bare, run, decoded)
            rows.append([label, body, common.fmt_seconds(run.wall), f"{run.cpu:.2f} s", f"{per_mib:.3f} s",
                         common.fmt_bytes(run.peak_kib * 1024), common.fmt_bytes(above)])
        rows.append([label, "(bare: tidewell help)", "", "", "", common.fmt_bytes(bare.peak_kib * 1024), ""])
    common.table("hostile inputs: bodies nested deep", rows)

    _, timeline, jar = results[-1]
    holds = timeline.wall <= TARGET_TIMELINE and jar.wall <= TARGET_JAR
    common.save("hostile", round(timeline.wall, 3), f"<= {TARGET_TIMELINE} s (jar <= {TARGET_JAR} s)", holds,
                unit="seconds", timeline_seconds=round(timeline.wall, 3), jar_seconds=round(jar.wall, 3),
                before={label: {"timeline_seconds": round(t.wall, 3), "jar_seconds": round(j.wall, 3)}
                        for label, t, j in results[:-1]})
    _, bare, people_run, timeline_run, progress_runs = deep[-1]
    people_above, people_cpu = deep_figures(bare, people_run, DEEP_PEOPLE)
    timeline_above, timeline_cpu = deep_figures(bare, timeline_run, DEEP_TIMELINE)
    progress_above = max(deep_figures(bare, run, size)[0] for size, run in zip(DEEP_PROGRESS, progress_runs))
    deep_holds = (max(people_above, timeline_above, progress_above) <= TARGET_DEEP_MEMORY and
                  max(people_cpu, timeline_cpu) <= TARGET_DEEP_CPU)
    common.save("hostile_deep", round(max(people_above, timeline_above, progress_above) / (1 << 20), 1),
                f"<= {TARGET_DEEP_MEMORY >> 20} MiB above the bare process and <= {TARGET_DEEP_CPU} CPU s per MiB",
                deep_holds, unit="MiB above the bare process (the largest of the four)",
                people_mib_above=round(people_above / (1 << 20), 1), people_cpu_per_mib=round(people_cpu, 4),
                timeline_mib_above=round(timeline_above / (1 << 20), 1), timeline_cpu_per_mib=round(timeline_cpu, 4),
                progress_mib_above=round(progress_above / (1 << 20), 1),
                bare_peak_kib=bare.peak_kib)
    return 0 if holds and deep_holds else 1


if __name__ == "__main__":
    sys.exit(main())
