#!/usr/bin/env python3
"""Hostile inputs: the CPU a timeline of many bad elements costs (`tidewell generate` against the
sandbox, one candidate whose timeline is an array of about 1.3 million empty objects, just under
the timeline's body limit, a few kilobytes of gzip on the wire) and the start-up cost of a
cookie file of 40,000 lines (`tidewell help` loads the jar). BEFORE names another build's
tidewell to compare with (for instance the main branch's), run on the same inputs.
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


def main():
    common.check_binaries()
    binaries = [("this build", common.TIDEWELL)]
    if os.environ.get("BEFORE"):
        binaries.insert(0, ("before", os.environ["BEFORE"]))
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", "1") as sandbox:
        load_mission(sandbox, {"persons": people(), "timelines": {"bad-timeline": [{}] * BAD_ELEMENTS}})
        results = [(label, *measure(binary, tmp, sandbox, label.replace(" ", "-")))
                   for label, binary in binaries]
    rows = [["build", "timeline of bad elements", "peak memory", "start-up, 40,000 cookie lines"]]
    for label, timeline, jar in results:
        rows.append([label, common.fmt_seconds(timeline.wall), common.fmt_bytes(timeline.peak_kib * 1024),
                     common.fmt_seconds(jar.wall)])
    common.table(f"hostile inputs: {BAD_ELEMENTS:,} bad timeline elements; {COOKIE_LINES:,} cookie lines", rows)
    _, timeline, jar = results[-1]
    holds = timeline.wall <= TARGET_TIMELINE and jar.wall <= TARGET_JAR
    common.save("hostile", round(timeline.wall, 3), f"<= {TARGET_TIMELINE} s (jar <= {TARGET_JAR} s)", holds,
                unit="seconds", timeline_seconds=round(timeline.wall, 3), jar_seconds=round(jar.wall, 3),
                before={label: {"timeline_seconds": round(t.wall, 3), "jar_seconds": round(j.wall, 3)}
                        for label, t, j in results[:-1]})
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
