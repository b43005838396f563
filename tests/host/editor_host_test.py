#!/usr/bin/python3
"""The plug-in's window in real hosts, on a virtual X display (xvfb-run): the VST3 and LV2 builds
in the JUCE-based test host (window size from the stored scale, the window opened and closed 20
times while an audio thread runs, allocations on that thread), and the standalone program
(opens, shows its window, quits cleanly on an interrupt as from a terminal)."""

import argparse
import os
import subprocess
import sys
import tempfile

from plugin_bundles import add_bundle_arguments

STANDALONE_SCRIPT = r'''
"$1" > "$2/standalone.log" 2>&1 &
pid=$!
shown=0
for i in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"ORVEX"'; then shown=1; break; fi
  sleep 0.1
done
sleep 0.5
kill -INT $pid
wait $pid
status=$?
echo "window shown: $shown, exit status: $status"
[ "$shown" = 1 ] && [ "$status" = 0 ]
'''


def xvfb(args, home, timeout=300):
    env = dict(os.environ, HOME=home)
    return subprocess.run(["xvfb-run", "-a", *args], env=env, capture_output=True, text=True, timeout=timeout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host-check", required=True)
    add_bundle_arguments(ap)
    ap.add_argument("--standalone", required=True)
    args = ap.parse_args()

    failures = 0
    # (format, identifier, search path, allocations per block made by the format wrapper itself)
    runs = (("VST3", args.vst3, "", 1), ("LV2", args.lv2_uri, os.path.abspath(args.lv2_dir), 0))
    for fmt, ident, search, wrapper in runs:
        with tempfile.TemporaryDirectory(prefix="orvex-editor-host-") as home:
            r = xvfb([args.host_check, "--format", fmt, "--plugin", ident, "--search-path", search,
                      "--editors", "20", "--wrapper-allocations-per-block", str(wrapper)], home)
        output = r.stdout + r.stderr
        print(f"--- {fmt}\n{output}", end="")
        if r.returncode != 0 or "Leaked objects" in output:
            print(f"FAILED: {fmt} window in the test host")
            failures += 1

    with tempfile.TemporaryDirectory(prefix="orvex-standalone-") as home:
        r = xvfb(["bash", "-c", STANDALONE_SCRIPT, "standalone", args.standalone, home], home, timeout=120)
        log = open(os.path.join(home, "standalone.log"), errors="replace").read()
    print(f"--- Standalone\n{r.stdout}{r.stderr}{log}", end="")
    if r.returncode != 0 or "Leaked objects" in log:
        print("FAILED: the standalone program")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
