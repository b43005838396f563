#!/usr/bin/python3
"""The LV2 bundle as Debian's LV2 tools see it: lv2ls finds the plug-in under the URI the
binary answers to, lv2info shows its name, class, author, buses and latency port, and
lv2_validate finds nothing wrong with the description beyond what the framework generates for
every plug-in (see FRAMEWORK_ERRORS).

lv2apply cannot run it: lv2apply handles only audio and control ports, and every plug-in
built with JUCE has atom ports for parameters and transport ("Port 4 has unsupported type").
Audio through a real LV2 host is tested with jalv instead."""

import argparse
import glob
import os
import re
import subprocess
import sys

PARAM_GROUP = "http://lv2plug.in/ns/ext/port-groups#group"
PORT_PROPERTY = "http://lv2plug.in/ns/lv2core#portProperty"
# What lv2_validate reports about the framework's own description of every plug-in it builds: it
# puts its parameters (lv2:Parameter) in port groups and gives them port properties, both meant
# for ports, and its UI names ui:noUserResize and opts:interface as extension data and feature.
FRAMEWORK_ERRORS = [
    ("Subject not in domain <http://lv2plug.in/ns/lv2core#Port>", r":[a-z0-9_]+$", PARAM_GROUP),
    ("Subject not in domain <http://lv2plug.in/ns/lv2core#Port>", r":[a-z0-9_]+$", PORT_PROPERTY),
    ("Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>", r":UI$",
     "http://lv2plug.in/ns/lv2core#extensionData"),
    ("Object not in range <http://lv2plug.in/ns/lv2core#Feature>", r":UI$",
     "http://lv2plug.in/ns/lv2core#optionalFeature"),
]


def validation_errors(files):
    """lv2_validate's errors and warnings as (message, subject, predicate, object)."""
    r = subprocess.run(["lv2_validate", *files], capture_output=True, text=True)
    found, current = [], None
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith(("error:", "warning:")):
            current = [line.split(":", 1)[1].strip()]
            found.append(current)
        elif current is not None and line.strip():
            current.append(line.strip())
    return [tuple((entry + ["", "", ""])[:4]) for entry in found]


def triples(path):
    r = subprocess.run(["sordi", "-i", "turtle", "-o", "ntriples", path, "file://" + path],
                       capture_output=True, text=True, check=True)
    return r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lv2-dir", required=True)
    ap.add_argument("--lv2-uri", required=True)
    args = ap.parse_args()
    lv2_dir = os.path.abspath(args.lv2_dir)
    env = dict(os.environ, LV2_PATH=lv2_dir)

    listed = subprocess.run(["lv2ls"], env=env, capture_output=True, text=True, check=True).stdout.split()
    if args.lv2_uri not in listed:
        print(f"FAILED: lv2ls does not list {args.lv2_uri}: {listed}")
        return 1

    info = subprocess.run(["lv2info", args.lv2_uri], env=env, capture_output=True, text=True)
    print(info.stdout)
    text = info.stdout
    checks = {
        "named ORVEX": "Name:              ORVEX" in text,
        "made by VANTORIX": "Author:            VANTORIX" in text,
        "reports latency through a port": "Has latency:       yes" in text,
        "binary inside the bundle": f"Binary:            file://{lv2_dir}/ORVEX.lv2/" in text,
        "two audio inputs": text.count("lv2core#InputPort") >= 2 and "audio_in_2" in text,
        "two audio outputs": "audio_out_1" in text and "audio_out_2" in text,
        "saves state": "http://lv2plug.in/ns/ext/state#interface" in text,
    }
    with open(os.path.join(lv2_dir, "ORVEX.lv2", "dsp.ttl"), encoding="utf-8") as f:
        checks["declares 46 parameters"] = f.read().count("a lv2:Parameter ;") == 46

    # The class needs the LV2 core's class list, which lives with the system's bundles.
    with_core = dict(env, LV2_PATH=lv2_dir + ":/usr/lib/lv2")
    described = subprocess.run(["lv2info", args.lv2_uri], env=with_core, capture_output=True, text=True).stdout
    checks["a spatial plug-in"] = "Class:             Spatial Plugin" in described
    checks["author e-mail is a mailto: address"] = "Author Email:      mailto:support@vantorix.com" in described

    bundle = os.path.join(lv2_dir, "ORVEX.lv2")
    dsp = triples(os.path.join(bundle, "dsp.ttl"))
    manifest = triples(os.path.join(bundle, "manifest.ttl"))
    checks["states its licence"] = (f"<{args.lv2_uri}> <http://usefulinc.com/ns/doap#license> "
                                    "<http://spdx.org/licenses/GPL-3.0-or-later>") in dsp
    checks["no nameless preset"] = "http://lv2plug.in/ns/ext/presets#Preset" not in manifest + dsp

    errors = validation_errors(sorted(glob.glob(os.path.join(bundle, "*.ttl"))))
    ours = [e for e in errors
            if not any(e[0] == message and re.search(subject, e[1]) and e[2] == predicate
                       for message, subject, predicate in FRAMEWORK_ERRORS)]
    for e in ours:
        print("lv2_validate:", " | ".join(e))
    print(f"lv2_validate: {len(errors)} findings, {len(errors) - len(ours)} of them in the framework's "
          "generated description")
    checks["lv2_validate finds nothing in our own metadata"] = not ours
    failed = [name for name, ok in checks.items() if not ok]
    for name, ok in checks.items():
        print(("ok: " if ok else "FAILED: ") + name)
    return 1 if failed or info.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
