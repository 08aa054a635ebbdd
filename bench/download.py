#!/usr/bin/env python3
"""The download of a 50,000-person people list with compression on and off: bytes on the wire
and time, measured with `curl` (size_download, time_total) using the bearer token of a
tidewell sign-in; then tidewell's own download (a run of `tidewell generate` with no cached
list: request, parse, cache file written), which asks for compression as libcurl allows.
"""

import os
import shutil
import sys

import common

PERSONS = 50000
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


def main():
    common.check_binaries()
    with common.Scratch() as tmp, common.Sandbox(tmp, "--persons", PERSONS,
                                                 "--candidates", 0) as sandbox:
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        sandbox.control("POST", "/reset")
        common.run_tidewell("generate", sandbox, work, tmp)  # signs in, downloads, caches
        (request,) = sandbox.control("GET", "/requests?endpoint=people")
        tidewell_encoding = request["headers"].get("Accept-Encoding", "")
        with open(os.path.join(work, "bearer.token"), encoding="utf-8") as f:
            token = f.read()
        url = sandbox.service + request["target"]
        curl_env = {k: v for k, v in os.environ.items() if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}

        def curl(*extra):
            result = common.run(["curl", "-sS", "--fail", "--cacert", sandbox.ca_file,
                                 "-H", f"Authorization: Bearer {token}", "-o", os.devnull,
                                 "-w", "%{size_download} %{time_total} %{content_type}", *extra, url],
                                env=curl_env, cwd=tmp)
            if result.status != 0:
                sys.exit(f"bench: curl failed with status {result.status}")
            size, seconds, _ = result.stdout.split(" ", 2)
            return int(size), float(seconds)

        plain, packed, tidewell = [], [], []
        for _ in range(ROUNDS):
            plain.append(curl())
            packed.append(curl("--compressed"))
            shutil.rmtree(os.path.join(work, "people_lists"))
            tidewell.append(common.run_tidewell("generate", sandbox, work, tmp).wall)

    plain_bytes, packed_bytes = plain[0][0], packed[0][0]
    plain_time, packed_time = min(t for _, t in plain), min(t for _, t in packed)
    ratio = round(packed_bytes / plain_bytes, 4)
    common.table(f"people list download: {PERSONS} persons, best of {ROUNDS} rounds", [
        ["transfer", "bytes on the wire", "time"],
        ["curl, no compression", f"{plain_bytes} ({common.fmt_bytes(plain_bytes)})",
         common.fmt_seconds(plain_time)],
        ["curl --compressed (gzip)", f"{packed_bytes} ({common.fmt_bytes(packed_bytes)})",
         common.fmt_seconds(packed_time)],
        ["tidewell generate, no cache (download, parse, cache write)",
         f"asks for: {tidewell_encoding or 'no compression'}", common.fmt_seconds(min(tidewell))],
        ["compressed / uncompressed", f"{ratio:.3f}", f"{packed_time / plain_time:.2f}"],
    ])
    asks = "gzip" in tidewell_encoding
    holds = ratio < 1 and asks
    common.save("download", ratio, "< 1, and tidewell asks for compression", holds,
                unit="compressed / uncompressed bytes on the wire",
                uncompressed_bytes=plain_bytes, compressed_bytes=packed_bytes,
                uncompressed_seconds=round(plain_time, 4), compressed_seconds=round(packed_time, 4),
                tidewell_cold_generate_seconds=round(min(tidewell), 4),
                tidewell_accept_encoding=tidewell_encoding)
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
