#!/usr/bin/python3
"""ORVEX in a real Ardour session (Debian's Ardour 7, headless through ardour7-lua on the dummy
backend, 1024-sample cycles), as LV2 and as VST3: a stereo track holds a guitar clip that starts
at the session's first sample; ORVEX is inserted and "Pan Hardness" set to 0.8 from Lua; the
session is saved, bounced, closed, reopened, bounced again and exported.

- Ardour reads the reported latency and compensates it: both in-session bounces equal
  `orvex-render --block 1024` on the same clip within -90 dB from their first sample.
- The value set from Lua survives save and reopen in the plug-in (the second bounce) and, for the
  VST3, in Ardour's control. Ardour 7 keeps no value for an LV2 plug-in's parameter controls (it
  saves none and takes none from the plug-in), so for the LV2 the control's value is printed only.
- The export, whose pre-roll feeds the plug-in before the transport reports playing, starts with
  the processed clip, not with silence.
- Ardour's VST3 scan sees the category Fx|Spatial, two inputs, two outputs and no aux buses.

Ardour itself sometimes crashes while its exporter shuts down (with or without ORVEX): the
session is saved before the export, and a crashed export step is run once more."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
import xml.etree.ElementTree as ET

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from audio_fixtures import residual_db, write_guitar_clip  # noqa: E402
from plugin_bundles import add_bundle_arguments  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CYCLE = 1024
VALUE = 0.8
ARDOUR_LIBS = "/usr/lib/ardour7"
FLOAT_PRESET_ID = "0fc1a7e0-5e55-4c1e-9d1a-0b0e0a0e0001"   # the test's own export preset
# Ardour writes broadcast-wave chunks the reader skips.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)


def describe(db):
    return "identical" if db == -np.inf else f"{db:.1f} dB"


class Session:
    def __init__(self, tmp, home, fmt, plugin_id, control, lv2_dir, length):
        self.dir = os.path.join(tmp, fmt + "-session")
        self.env = dict(os.environ, HOME=home, LV2_PATH=lv2_dir, SESSION_DIR=self.dir,
                        SESSION_NAME=os.path.basename(self.dir),
                        CLIP_LENGTH=str(length), CYCLE=str(CYCLE), PLUGIN_TYPE=fmt, PLUGIN_ID=plugin_id,
                        CONTROL=control, VALUE=str(VALUE), EXPORT_DIR=os.path.join(tmp, fmt + "-export"),
                        EXPORT_PRESET=FLOAT_PRESET_ID)

    def step(self, name, done=None):
        """Runs one step; returns its result lines, or None when Ardour did not finish it. done:
        the result line that shows the step's work is complete even if Ardour then crashes while
        it shuts down (as its exporter sometimes makes it do)."""
        r = subprocess.run(["ardour7-lua", os.path.join(HERE, "ardour_session.lua")],
                           env=dict(self.env, STEP=name), capture_output=True, text=True, timeout=120)
        lines = [line.split() for line in r.stdout.splitlines()]
        finished = r.returncode == 0 and ["STEP_DONE", name] in lines
        if not finished and not (done and any(l[:1] == [done] for l in lines)):
            print(f"--- step {name} ended with status {r.returncode}:\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
            return None
        if not finished:
            print(f"note: Ardour crashed after the {name} step's work was done (status {r.returncode}): "
                  f"{r.stderr.strip().splitlines()[-1:] }")
        return lines


def bounced(lines, tag):
    files = sorted((int(c), path) for key, t, c, path in (l for l in lines if l[0] == "BOUNCE") if t == tag)
    return np.stack([wavfile.read(path)[1] for _, path in files], axis=1)


def prepare_home(home):
    """Ardour's settings for the test: the dummy backend shown, and an export preset for 32-bit
    float WAV at the session rate (the format Ardour ships)."""
    os.makedirs(os.path.join(home, ".config", "ardour7", "export"))
    with open(os.path.join(home, ".config", "ardour7", "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="hide-dummy-backend" value="0"/>\n  </Config>\n</Ardour>\n')
    fmt = ET.parse("/usr/share/ardour7/export/BWAV 32float Export.format").getroot().get("id")
    with open(os.path.join(home, ".config", "ardour7", "export", "float.preset"), "w") as f:
        f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="{FLOAT_PRESET_ID}" name="float">\n'
                f'  <ExportFormat id="{fmt}"/>\n  <ExportFilename>\n    <Folder relative="1" path="export"/>\n'
                '    <Field name="timespan" enabled="1"/>\n  </ExportFilename>\n</ExportPreset>\n')


def scan_vst3(home, bundle):
    """Runs Ardour's VST3 scanner (which a headless session does not do itself); returns what it
    saw of the plug-in."""
    os.makedirs(os.path.join(home, ".vst3"))
    os.symlink(bundle, os.path.join(home, ".vst3", "ORVEX.vst3"))
    env = dict(os.environ, HOME=home, LD_LIBRARY_PATH=ARDOUR_LIBS)
    subprocess.run([os.path.join(ARDOUR_LIBS, "ardour-vst3-scanner"), "-q", "-f", os.path.join(home, ".vst3", "ORVEX.vst3")],
                   env=env, check=True, capture_output=True, timeout=120)
    cache = glob.glob(os.path.join(home, ".cache", "ardour7", "vst", "*.v3i"))
    return ET.parse(cache[0]).getroot().find("VST3Info").attrib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--render", required=True)
    add_bundle_arguments(ap)
    args = ap.parse_args()
    started = time.monotonic()
    failures = []

    def check(ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            failures.append(what)

    tmp = tempfile.mkdtemp(prefix="orvex-ardour-")
    try:
        home = os.path.join(tmp, "home")
        prepare_home(home)

        clip_path = os.path.join(tmp, "clip.wav")
        rate, clip = write_guitar_clip(clip_path, tmp, seconds=6.0)
        ref_path = os.path.join(tmp, "reference.wav")
        subprocess.run([args.render, "--quiet", "--block", str(CYCLE), "--set", f"pan_hardness={VALUE}", clip_path, ref_path],
                       check=True)
        ref = wavfile.read(ref_path)[1]
        latency = subprocess.run([args.render, "--print-latency"], check=True, capture_output=True,
                                 text=True).stdout.split()[1]

        info = scan_vst3(home, os.path.abspath(args.vst3))
        check(info["category"] == "Fx|Spatial", f"Ardour's VST3 scan: category {info['category']}")
        check((info["n_inputs"], info["n_outputs"], info["n_aux_inputs"], info["n_aux_outputs"]) == ("2", "2", "0", "0"),
              "Ardour's VST3 scan: {n_inputs} inputs, {n_outputs} outputs, {n_aux_inputs} aux inputs, "
              "{n_aux_outputs} aux outputs".format(**info))

        for fmt, plugin_id, control in (("LV2", args.lv2_uri, f"property-{args.lv2_uri}:pan_hardness"),
                                        ("VST3", info["uid"], "Pan Hardness")):
            print(f"--- {fmt}")
            session = Session(tmp, home, fmt, plugin_id, control, os.path.abspath(args.lv2_dir), len(clip))

            made = session.step("make")
            if made is None:
                check(False, f"{fmt}: Ardour made the session")
                continue
            # The clip goes into the source files the bounce of the empty track made.
            for _, channel, path in (l for l in made if l[0] == "CLIP"):
                wavfile.write(path, rate, clip[:, int(channel)])

            inserted = session.step("insert")
            reopened = session.step("reopen") if inserted else None
            if inserted is None or reopened is None:
                check(False, f"{fmt}: Ardour ran the session")
                continue

            reported = [l[1] for l in inserted if l[0] == "LATENCY"]
            check(reported == [latency], f"{fmt}: Ardour reads the latency {reported} (the renderer reports {latency})")
            for lines, tag in ((inserted, "first"), (reopened, "second")):
                got = bounced(lines, tag)
                db = residual_db(got, ref) if got.shape == ref.shape else np.inf
                check(db < -90.0, f"{fmt}: {tag} bounce equals orvex-render --block {CYCLE} from sample 0: {describe(db)}")

            value = float([l[1] for l in reopened if l[0] == "REOPENED"][0])
            if fmt == "VST3":
                check(abs(value - VALUE) < 1e-6, f"{fmt}: Ardour's control shows {value} after reopening")
            else:
                print(f"note: {fmt}: Ardour's control shows {value} after reopening (Ardour 7 keeps no value "
                      "for LV2 parameter controls); the plug-in has the value: see the second bounce")

            out = None
            for attempt in range(2):
                exported = session.step("export", done="EXPORTED")
                files = [l[1] for l in exported or [] if l[0] == "EXPORTED"]
                if files and os.path.exists(files[0]):
                    out = wavfile.read(files[0])[1]
                    if out.shape == ref.shape:
                        break
                print(f"{fmt}: the export did not complete" + ("; running it once more" if attempt == 0 else ""))
                out = None
            if out is None:
                check(False, f"{fmt}: Ardour exported the session")
                continue
            # Ardour's pre-roll is not the renderer's start (the plug-in's frames fall elsewhere in
            # the clip, and an LV2 plug-in hears of the start only after the pre-roll), so the
            # export is not expected to equal the renderer; it must not begin with silence.
            head = int(latency)
            level_db = 20.0 * np.log10(np.sqrt((out[:head].astype(np.float64) ** 2).mean())
                                       / np.sqrt((ref[:head].astype(np.float64) ** 2).mean()) + 1e-30)
            check(abs(level_db) < 3.0,
                  f"{fmt}: the export's first {head} samples are the processed clip, at {level_db:+.1f} dB "
                  f"from the renderer's level (residual {describe(residual_db(out[:head], ref[:head]))}; "
                  f"whole export {describe(residual_db(out, ref))})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"ran in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
