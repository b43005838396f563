#!/usr/bin/python3
"""Calibrates a trained network for the plug-in's decision rule on the FluidR3 validation sets.

The rule starts a key after seven frames at p >= 0.65 and holds it down to p >= 0.35; a
network trained with binary cross-entropy is not tuned to those thresholds. One offset added to
every output logit (the bias of the last layer) moves all probabilities together; this script
scores offsets from -2 to +2 under the guitar rule on the validation sets (never on an
evaluation set) and writes a checkpoint whose last-layer bias carries the best one.

It then plays the validation sets retuned by each of --tunings (cents; default -15, 0, +15)
through the calibrated network and prints the F1 under the rule for each and their mean: a
guitar is seldom tuned to exactly A = 440 Hz, and the mean is the figure rounds are compared by.

    calibrate.py tools/model/checkpoints/main/best.pt -o tools/model/checkpoints/main/calibrated.pt
"""

import argparse
import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dataset  # noqa: E402
import decision  # noqa: E402
import features  # noqa: E402
from export_pnn import load_checkpoint  # noqa: E402
from model import setup_cpu  # noqa: E402

C = features.CONTEXT
OFFSETS = np.round(np.arange(-2.0, 2.0001, 0.25), 2)


def validation_logits(model, set_dirs):
    """(logits, truth) per example of the cached validation sets: truth = notes sounding in
    each decided frame, the rule's reference."""
    out = []
    for d in set_dirs:
        mag, y, examples = dataset.load_cache(d)
        for ex in examples:
            a, b = ex["first"], ex["first"] + ex["frames"]
            logits = decision.predict_logits(model, features.log_features(mag[a:b]))
            out.append((logits, y[a + C:b - C].astype(bool)))
    return out


def rule_f1(cached, offset, preset=decision.GUITAR_PRESET):
    counts = np.zeros(3, dtype=np.int64)
    for logits, truth in cached:
        found = decision.hysteresis(decision.sigmoid(logits + offset), **preset)
        counts += ((found & truth).sum(), (found & ~truth).sum(), (~found & truth).sum())
    return decision.prf(*counts)


def tuned_f1(model, set_dirs, cents, offset=0.0, preset=decision.GUITAR_PRESET):
    """Precision, recall and F1 under the rule of the validation sets played `cents` off A = 440
    Hz (the rendered files retuned, note times scaled to match)."""
    counts = np.zeros(3, dtype=np.int64)
    for d in set_dirs:
        with open(os.path.join(d, "index.json")) as f:
            entries = json.load(f)["examples"]
        for entry in entries:
            label = features.load_label(os.path.join(d, entry["label"]))
            audio, _ = features.read_wav(os.path.join(d, label["wav"]))
            audio = features.retune(audio, cents)
            notes = features.retune_label(label, cents)["notes"]
            feats, n = features.file_features(audio)
            logits = decision.predict_logits(model, feats) + offset
            found = decision.hysteresis(decision.sigmoid(logits), **preset)[:n]
            truth = features.frame_labels(notes, features.frame_centres(0, n)).astype(bool)
            counts += ((found & truth).sum(), (found & ~truth).sum(), (~found & truth).sum())
    return decision.prf(*counts)


def main(argv=None):
    p = argparse.ArgumentParser(description="Fit one logit offset to the decision rule.")
    p.add_argument("checkpoint")
    p.add_argument("-o", "--out", required=True, help="checkpoint to write")
    p.add_argument("--root", default=dataset.DEFAULT_ROOT)
    p.add_argument("--val-sets", default="val-guitar-chords,val-mixed")
    p.add_argument("--tunings", default="-15,0,15",
                   help="comma-separated retunings in cents for the tuning check (empty: none)")
    args = p.parse_args(argv)

    setup_cpu()
    model = load_checkpoint(args.checkpoint)
    set_dirs = [os.path.join(args.root, n) for n in args.val_sets.split(",")]
    cached = validation_logits(model, set_dirs)
    rows = [(offset, rule_f1(cached, offset)) for offset in OFFSETS]
    for offset, (prec, rec, f1) in rows:
        print("offset %+5.2f  P %.4f  R %.4f  F1 %.4f" % (offset, prec or 0, rec or 0, f1 or 0))
    best, (_, _, best_f1) = max(rows, key=lambda r: r[1][2] or 0)
    print("best offset %+.2f: validation F1 under the rule %.4f (%.4f without)"
          % (best, best_f1, dict(rows)[0.0][2]))

    state = torch.load(args.checkpoint, map_location="cpu")
    last_bias = "layers.%d.bias" % (len(load_checkpoint(args.checkpoint).layers) - 1)
    state["model"][last_bias] = state["model"][last_bias] + float(best)
    state["logit_offset"] = float(best)
    torch.save(state, args.out)
    print("wrote %s (%s += %+.2f)" % (args.out, last_bias, best))

    if args.tunings:
        scores = []
        for cents in (float(c) for c in args.tunings.split(",")):
            # In tune, the figure is the calibrated one already computed above.
            prec, rec, f1 = (rule_f1(cached, best) if cents == 0
                             else tuned_f1(model, set_dirs, cents, float(best)))
            scores.append(f1 or 0.0)
            print("tuned %+4.0f cents: P %.4f  R %.4f  F1 %.4f" % (cents, prec or 0, rec or 0,
                                                                   f1 or 0))
        print("mean validation F1 over the tunings: %.4f" % (sum(scores) / len(scores)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
