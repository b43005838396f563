#!/usr/bin/env bash
# The main job: builds ORVEX, installs the VST3 and LV2 plug-ins for this user (~/.vst3,
# ~/.lv2), and renders the demo (a sampled guitar piece through the plug-in) into demo/:
# input, output, zone stems, analysis report, the MIDI notes the plug-in sent and a picture
# of the window. Ends with a summary of what it found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh --demo
scripts/build.sh

artefacts=build/OrvexCore_artefacts/Release
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/ORVEX.vst3" "$HOME/.lv2/ORVEX.lv2"
cp -r "$artefacts/VST3/ORVEX.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/ORVEX.lv2" "$HOME/.lv2/"

/usr/bin/python3 tools/demo/render_demo.py --render build/orvex-render --out "$root/demo" \
  --installed "$HOME/.vst3/ORVEX.vst3" --installed "$HOME/.lv2/ORVEX.lv2" \
  --standalone "$root/$artefacts/Standalone/ORVEX"
