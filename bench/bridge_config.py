#!/usr/bin/env python3
"""The bridge configuration's load: `tidewell exit` (start-up reads velloc_config.json, then the
command ends) with a file of a million zone chats, against the same start-up with a file of one;
the fastest of BENCH_ROUNDS rounds (default 3), as the machine may be shared. BEFORE names another
build's tidewell to compare with, run on the same files.
"""

import json
import os
import sys

import common

CHATS = 1_000_000
TARGET = 2.0  # seconds for the start-up with the large file
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))


def config_file(path, chats):
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"last_transfer_start": 1700000000,
                   "zone_chats": {str(zone): f"chat-{zone}" for zone in range(chats)},
                   "velloc_socket": "127.0.0.1:8011", "name": "Velloc"}, f, separators=(",", ":"))


def start(binary, tmp, work):
    env = {k: v for k, v in os.environ.items() if k != "TIDEWELL_LOG"}
    env.update(CHURCH_USERNAME="elder.demo", CHURCH_PASSWORD=common.PASSWORD, WORKING_PATH=work)
    runs = [common.run([binary, "exit"], env=env, cwd=tmp) for _ in range(ROUNDS)]
    for result in runs:
        if result.status != 0:
            sys.exit(f"bench: {binary} exit failed with the configuration file (status {result.status})")
    return min(runs, key=lambda r: r.wall)


def main():
    common.check_binaries()
    binaries = [("this build", common.TIDEWELL)]
    if os.environ.get("BEFORE"):
        binaries.insert(0, ("before", os.environ["BEFORE"]))
    with common.Scratch() as tmp:
        small, large = os.path.join(tmp, "small"), os.path.join(tmp, "large")
        for work, chats in ((small, 1), (large, CHATS)):
            os.mkdir(work)
            config_file(os.path.join(work, "velloc_config.json"), chats)
        size = os.path.getsize(os.path.join(large, "velloc_config.json"))
        results = [(label, start(binary, tmp, small), start(binary, tmp, large)) for label, binary in binaries]
    rows = [["build", "one chat", f"{CHATS:,} chats ({common.fmt_bytes(size)})", "its CPU", "peak memory"]]
    for label, one, many in results:
        rows.append([label, common.fmt_seconds(one.wall), common.fmt_seconds(many.wall), f"{many.cpu:.2f} s",
                     common.fmt_bytes(many.peak_kib * 1024)])
    common.table("bridge configuration: start-up with velloc_config.json", rows)
    _, one, many = results[-1]
    holds = many.wall <= TARGET
    return 0 if common.save("bridge_config", round(many.wall, 3), f"<= {TARGET} s", holds, unit="seconds",
                            chats=CHATS, file_bytes=size, one_chat_seconds=round(one.wall, 3),
                            cpu_seconds=round(many.cpu, 3), peak_kib=many.peak_kib, rounds=ROUNDS,
                            before={label: round(m.wall, 3) for label, _, m in results[:-1]}) else 1


if __name__ == "__main__":
    sys.exit(main())
