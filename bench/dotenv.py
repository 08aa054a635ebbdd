#!/usr/bin/env python3
"""The .env load: `tidewell exit` (start-up loads the .env, then the command ends) in a folder
whose .env holds 206,000 lines, each name its own and the file just under the 1 MiB that is
read, against the same start-up with no .env; the fastest of BENCH_ROUNDS rounds (default 3),
as the machine may be shared. BEFORE names another build's tidewell to compare with.
"""

import os
import sys

import common

LINES = 206_000
TARGET = 1.0  # CPU seconds of the start-up with the large file
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def name(n):
    """Three letters of its own for each n below 52 ** 3."""
    return "".join(LETTERS[n // len(LETTERS) ** k % len(LETTERS)] for k in (2, 1, 0))


def dotenv_file(path):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(LINES):
            f.write(f"{name(i)}=\n")
    os.chmod(path, 0o600)


def start(binary, folder, work):
    env = {k: v for k, v in os.environ.items() if k != "TIDEWELL_LOG"}
    env.update(CHURCH_USERNAME="elder.demo", CHURCH_PASSWORD=common.PASSWORD, WORKING_PATH=work)
    runs = [common.run([binary, "exit"], env=env, cwd=folder) for _ in range(ROUNDS)]
    for result in runs:
        if result.status != 0:
            sys.exit(f"bench: {binary} exit failed in {folder} (status {result.status})")
    return min(runs, key=lambda r: r.cpu)


def main():
    common.check_binaries()
    binaries = [("this build", common.TIDEWELL)]
    if os.environ.get("BEFORE"):
        binaries.insert(0, ("before", os.environ["BEFORE"]))
    with common.Scratch() as tmp:
        work, plain, large = (os.path.join(tmp, n) for n in ("work", "plain", "large"))
        for folder in (work, plain, large):
            os.mkdir(folder)
        dotenv_file(os.path.join(large, ".env"))
        size = os.path.getsize(os.path.join(large, ".env"))
        results = [(label, start(binary, plain, work), start(binary, large, work)) for label, binary in binaries]
    rows = [["build", "no .env (CPU)", f"{LINES:,} lines ({common.fmt_bytes(size)}) (CPU)", "wall", "peak memory"]]
    for label, none, many in results:
        rows.append([label, f"{none.cpu:.2f} s", f"{many.cpu:.2f} s", common.fmt_seconds(many.wall),
                     common.fmt_bytes(many.peak_kib * 1024)])
    common.table("start-up with a large .env", rows)
    _, none, many = results[-1]
    holds = many.cpu <= TARGET
    return 0 if common.save("dotenv", round(many.cpu, 3), f"<= {TARGET} CPU s", holds, unit="CPU seconds",
                            lines=LINES, file_bytes=size, no_dotenv_cpu_seconds=round(none.cpu, 3),
                            wall_seconds=round(many.wall, 3), peak_kib=many.peak_kib, rounds=ROUNDS,
                            before={label: round(m.cpu, 3) for label, _, m in results[:-1]}) else 1


if __name__ == "__main__":
    sys.exit(main())
