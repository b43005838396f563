#!/usr/bin/python3
"""Trains the note-detection network on the FluidR3 caches made by dataset.py. Resumable.

Batches are random crops of SEQ consecutive frames from the training frames laid end to end;
the loss (binary cross-entropy on the 45 logits) covers only the crop's columns with CONTEXT
real frames on each side, where the sequence network equals the plug-in's 11-frame classifier.
Each column's target is the label of the frame --lead frames later (features.LABEL_LEAD), so
that the plug-in's decision rule, which needs seven frames to start a note, starts it on time.
Each crop is augmented on its magnitudes before the log compression:

  - gain: -24..+6 dB, so the level-dependent ln(1 + 100|X|) sees quiet and hot inputs;
  - colour (80 %): a tilt of -3..+3 dB per octave around 1 kHz plus a random smooth curve of
    +-4 dB over log frequency, standing in for other instruments, pickups and soundfonts;
  - noise (60 %): white noise at -100..-65 dBFS RMS, added as complex Gaussian noise per bin
    (the distribution of |X + N| for circular noise does not depend on the phase of X);
  - weak fundamentals (--weak-fundamentals, share of crops): the bins around the fundamental of
    about half the sounding notes are lowered by 0..30 dB where they sound, as on instruments
    (electric guitars, small bodies, other soundfonts) whose fundamentals are weak; the
    network then has to read the notes from their harmonic pattern, not from one peak;
  - partial colour (--partial-colour, share of crops): every sounding note gets its own
    harmonic envelope, a random roll-off of -4..+2 dB per octave of harmonic number plus
    +-6 dB on each of its first 16 partials, as another instrument or soundfont playing the
    same note would have; the network then learns the harmonic series, not one sampler's
    partial levels;
  - low pass (--low-pass, share of crops): a Butterworth-shaped roll-off of 12..24 dB per
    octave from a corner at 1.5..8 kHz, as a guitar amplifier's speaker, a dark pickup or a
    band-limited sample leaves the sound; the fundamentals and first partials stay, the upper
    partials the network may lean on go;
  - detuning (--detune CENTS): every crop is retuned by a random -CENTS..+CENTS, resampling its
    magnitudes along frequency, labels unchanged; instruments are rarely tuned to exactly
    A = 440 Hz (samplers neither), and a network that only ever heard one tuning loses most
    notes of a guitar 15 cents flat;
  - pitch shift (--pitch-shift, share of crops): the crop moves by 1 or 2 semitones up or down
    with its labels; every note is then heard with the samples, key splits and body resonances
    of its neighbours, which is what another sampler playing the same note gives. Crops that
    may hold notes below the labelled range (the bass set) only move down, so that no
    unlabelled note moves into it.

Every --eval-every steps the model is scored on the validation sets (FluidR3, clean): loss,
frame P/R/F1 at probability 0.5 (against the targets) and with the plug-in's guitar decision
rule (against the notes sounding in each frame, as the plug-in is judged); one CSV row per
evaluation. The checkpoint with the best validation F1 under the decision rule (guitar chords)
is kept as best.pt. last.pt is written every --save-minutes and at the end; starting again with
the same --out continues from it (model, optimiser, step, random states, CPU time). A new run
may start from the weights of a model file or checkpoint (--init) instead of at random.

    train.py --out tools/model/checkpoints/main
"""

import argparse
import csv
import json
import math
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dataset  # noqa: E402
import decision  # noqa: E402
import features  # noqa: E402
from model import NoteNet, setup_cpu  # noqa: E402

C = features.CONTEXT
CSV_FIELDS = ("step", "epoch", "cpu_s", "wall_s", "lr", "train_loss", "val_loss",
              "val_p", "val_r", "val_f1", "val_f1_rule", "val_mixed_f1", "val_mixed_f1_rule")

# Octave position of every bin relative to 1 kHz (bins below 50 Hz count as 50 Hz), for the
# colour augmentation.
_FREQS = np.arange(features.N_BINS) * features.SAMPLE_RATE / features.FFT_SIZE
OCTAVES = torch.tensor(np.log2(np.maximum(_FREQS, 50.0) / 1000.0), dtype=torch.float32)
# Mean |N[k]|^2 of white noise of unit variance through the Hann window: sum(w^2) = 0.375 N.
NOISE_BIN_VAR = 0.375 * features.FFT_SIZE
BIN_HZ = features.SAMPLE_RATE / features.FFT_SIZE


def fundamental_hz(k):
    """Equal-tempered frequency of output class k (MIDI LOWEST_MIDI + k)."""
    return 440.0 * 2.0 ** ((features.LOWEST_MIDI + k - 69) / 12.0)


def augment(mag, rng):
    """Gain, colour and noise on a batch of magnitudes (B, T, bins), float32 torch tensor."""
    b = mag.shape[0]
    gain_db = torch.tensor(rng.uniform(-24.0, 6.0, b), dtype=torch.float32)
    shape_db = gain_db[:, None].expand(b, features.N_BINS).clone()
    lo, hi = float(OCTAVES[0]), float(OCTAVES[-1])
    for i in range(b):
        if rng.random() < 0.8:
            tilt = rng.uniform(-3.0, 3.0)
            knots = np.linspace(lo, hi, 6)
            curve = np.interp(OCTAVES.numpy(), knots, rng.uniform(-4.0, 4.0, len(knots)))
            shape_db[i] += tilt * OCTAVES + torch.tensor(curve, dtype=torch.float32)
    mag = mag * (10.0 ** (shape_db / 20.0))[:, None, :]
    for i in range(b):
        if rng.random() < 0.6:
            sigma = 10.0 ** (rng.uniform(-100.0, -65.0) / 20.0) * math.sqrt(NOISE_BIN_VAR / 2)
            re = mag[i] + sigma * torch.randn(mag[i].shape)
            im = sigma * torch.randn(mag[i].shape)
            mag[i] = torch.sqrt(re * re + im * im)
    return mag


def weaken_fundamentals(mag, sounding, rng, share):
    """The weak-fundamental augmentation on magnitudes (B, T, bins) in place. sounding: the
    notes of each input frame (B, T, classes), not the targets."""
    for i in range(mag.shape[0]):
        if rng.random() >= share:
            continue
        for k in np.flatnonzero(sounding[i].any(axis=0)):
            if rng.random() >= 0.5:
                continue
            centre = int(round(fundamental_hz(k) / BIN_HZ))
            frames = torch.from_numpy(np.flatnonzero(sounding[i, :, k]))
            gain = 10.0 ** (rng.uniform(-30.0, 0.0) / 20.0)
            mag[i, frames, max(centre - 2, 0):centre + 3] *= gain
    return mag


def colour_partials(mag, sounding, rng, share):
    """The partial-colour augmentation on magnitudes (B, T, bins) in place. sounding: the notes
    of each input frame (B, T, classes)."""
    harmonics = np.arange(1, 17)
    for i in range(mag.shape[0]):
        if rng.random() >= share:
            continue
        for k in np.flatnonzero(sounding[i].any(axis=0)):
            centres = np.round(harmonics * fundamental_hz(k) / BIN_HZ).astype(int)
            keep = centres + 3 <= features.N_BINS
            db = rng.uniform(-4.0, 2.0) * np.log2(harmonics) + rng.uniform(-6.0, 6.0, len(harmonics))
            gain = np.ones(features.N_BINS, dtype=np.float32)
            for c, g in zip(centres[keep], 10.0 ** (db[keep] / 20.0)):
                gain[max(c - 2, 0):c + 3] = g
            frames = torch.from_numpy(np.flatnonzero(sounding[i, :, k]))
            mag[i, frames, :] *= torch.from_numpy(gain)
    return mag


def low_pass(mag, rng, share):
    """The low-pass augmentation on magnitudes (B, T, bins) in place: each crop, with
    probability share, through |H(f)| = 1 / sqrt(1 + (f / corner)^(2 order)), corner
    log-uniform in 1.5..8 kHz, order 2..4."""
    for i in range(mag.shape[0]):
        if rng.random() >= share:
            continue
        corner = math.exp(rng.uniform(math.log(1500.0), math.log(8000.0)))
        order = int(rng.integers(2, 5))
        response = 1.0 / np.sqrt(1.0 + (_FREQS / corner) ** (2 * order))
        mag[i] *= torch.from_numpy(response.astype(np.float32))
    return mag


def shift_pitch(mag, target, sounding, may_rise, rng, share, detune_cents=0.0):
    """The detuning and pitch-shift augmentation. mag (B, T, bins) and target (B, classes, T')
    torch tensors, sounding (B, T, classes) numpy; may_rise (B,) bool: whether the crop may move
    up. A share of the crops moves by whole semitones with their labels; every crop is detuned
    by up to +-detune_cents. Returns the three, shifted."""
    bins = torch.arange(features.N_BINS, dtype=torch.float32)
    for i in range(mag.shape[0]):
        steps = 0
        if rng.random() < share:
            steps = int(rng.choice([-2, -1, 1, 2] if may_rise[i] else [-2, -1]))
        cents = rng.uniform(-detune_cents, detune_cents) if detune_cents > 0 else 0.0
        if steps == 0 and cents == 0.0:
            continue
        ratio = 2.0 ** ((steps + cents / 100.0) / 12.0)
        # Bin k of the shifted spectrum reads the original at k / ratio (linear interpolation);
        # what would come from above the top bin is silence.
        src = bins / ratio
        lo = src.floor().long().clamp(max=features.N_BINS - 1)
        hi = (lo + 1).clamp(max=features.N_BINS - 1)
        frac = src - lo.float()
        shifted = mag[i][:, lo] * (1.0 - frac) + mag[i][:, hi] * frac
        shifted[:, src > features.N_BINS - 1] = 0.0
        mag[i] = shifted
        if steps == 0:
            continue
        target[i] = torch.roll(target[i], steps, dims=0)
        sounding[i] = np.roll(sounding[i], steps, axis=1)
        # Notes moved past either end of the range leave it instead of wrapping round.
        if steps > 0:
            target[i, :steps] = 0.0
            sounding[i, :, :steps] = False
        else:
            target[i, steps:] = 0.0
            sounding[i, :, steps:] = False
    return mag, target, sounding


def to_input(mag):
    """(B, T, bins) magnitudes -> network input (B, 1, bins, T) of log features."""
    return torch.log1p(features.LOG_SCALE * mag).transpose(1, 2).unsqueeze(1).contiguous()


class TrainFrames:
    """All training frames end to end, held in memory as float16 magnitudes."""

    def __init__(self, set_dirs):
        mags, labels, low = [], [], []
        for d in set_dirs:
            mag, y, _ = dataset.load_cache(d)
            mags.append(mag)
            labels.append(y)
            low.append(np.full(len(y), dataset.has_notes_below_range(d)))
        self.mag = np.concatenate(mags)
        self.labels = np.concatenate(labels)
        # Frames of sets with notes below the lowest class: a crop holding one must not be
        # shifted up, which would bring such a note into the range without a label.
        self.below_range = np.concatenate(low)

    def __len__(self):
        return len(self.labels)

    def batch(self, rng, size, seq, lead):
        starts = rng.integers(0, len(self) - seq - lead, size)
        mag = np.stack([self.mag[s:s + seq] for s in starts]).astype(np.float32)
        # Targets of the columns the loss sees, each the label `lead` frames on: (B, 45, seq - 2C).
        y = np.stack([self.labels[s + C + lead:s + seq - C + lead] for s in starts]).astype(np.float32)
        sounding = np.stack([self.labels[s:s + seq] for s in starts]).astype(bool)
        may_rise = np.array([not self.below_range[s:s + seq + lead].any() for s in starts])
        return (torch.from_numpy(mag), torch.from_numpy(y).transpose(1, 2).contiguous(), sounding,
                may_rise)


def validate(model, set_dir, lead, preset=decision.GUITAR_PRESET):
    """Loss and frame counts of one validation set: tp/fp/fn of p >= 0.5 against the targets,
    and of the rule against the sounding notes."""
    mag, y, examples = dataset.load_cache(set_dir)
    loss_sum, n = 0.0, 0
    counts = np.zeros((2, 3), dtype=np.int64)  # rows: raw 0.5, rule; columns: tp, fp, fn
    for ex in examples:
        a, b = ex["first"], ex["first"] + ex["frames"]
        feats = features.log_features(mag[a:b])
        logits = decision.predict_logits(model, feats)
        truth = y[a + C:b - C].astype(bool)
        target = features.lead_targets(y[a:b], lead)[C:b - a - C].astype(bool)
        loss_sum += torch.nn.functional.binary_cross_entropy_with_logits(
            torch.from_numpy(logits), torch.from_numpy(target.astype(np.float32)),
            reduction="sum").item()
        n += truth.size
        probs = decision.sigmoid(logits)
        for row, (found, want) in enumerate(((probs >= 0.5, target),
                                             (decision.hysteresis(probs, **preset), truth))):
            counts[row] += ((found & want).sum(), (found & ~want).sum(), (~found & want).sum())
    return loss_sum / n, counts


def load_layers(path):
    """The layer stack of a PNN1 model file or of a train.py checkpoint."""
    if path.endswith(".pnn"):
        import pnn_reader
        with open(path, "rb") as f:
            return pnn_reader.to_torch(pnn_reader.parse(f.read()))
    from export_pnn import load_checkpoint
    return load_checkpoint(path).layers


def lr_at(step, args):
    """Linear warm-up, then cosine decay to 2 % of the peak."""
    if step < args.warmup:
        return args.lr * (step + 1) / args.warmup
    progress = min(1.0, (step - args.warmup) / max(1, args.steps - args.warmup))
    return args.lr * (0.02 + 0.98 * 0.5 * (1.0 + math.cos(math.pi * progress)))


def fmt(x):
    return "" if x is None else "%.4f" % x


def save(path, state):
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)  # an interrupted save never leaves a broken checkpoint


def main(argv=None):
    p = argparse.ArgumentParser(description="Train the note-detection network (resumable).")
    p.add_argument("--out", default=os.path.join(HERE, "checkpoints", "main"),
                   help="checkpoint and log directory")
    p.add_argument("--root", default=dataset.DEFAULT_ROOT, help="where dataset.py put the sets")
    p.add_argument("--train-sets", default=",".join(n for n, _ in dataset.TRAIN_SETS))
    p.add_argument("--val-sets", default="val-guitar-chords,val-mixed",
                   help="first one selects the best checkpoint")
    p.add_argument("--steps", type=int, default=7500)
    p.add_argument("--batch", type=int, default=4, help="sequences per step")
    p.add_argument("--seq", type=int, default=60, help="frames per sequence (loss on seq-10)")
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--dense-lr-scale", type=float, default=0.1,
                   help="learning-rate factor of the 4096 -> 128 convolution")
    p.add_argument("--warmup", type=int, default=300)
    p.add_argument("--dropout", type=float, default=0.1)
    p.add_argument("--clip", type=float, default=5.0, help="gradient norm limit")
    p.add_argument("--eval-every", type=int, default=1000)
    p.add_argument("--save-minutes", type=float, default=5.0)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--lead", type=int, default=features.LABEL_LEAD,
                   help="frames by which each column's target leads it (default %(default)s)")
    p.add_argument("--weak-fundamentals", type=float, default=0.0, metavar="SHARE",
                   help="share of crops with weakened fundamentals (default 0)")
    p.add_argument("--partial-colour", type=float, default=0.0, metavar="SHARE",
                   help="share of crops whose notes get random harmonic envelopes (default 0)")
    p.add_argument("--pitch-shift", type=float, default=0.0, metavar="SHARE",
                   help="share of crops moved by 1-2 semitones with their labels (default 0)")
    p.add_argument("--low-pass", type=float, default=0.0, metavar="SHARE",
                   help="share of crops through a random low-pass roll-off (default 0)")
    p.add_argument("--detune", type=float, default=0.0, metavar="CENTS",
                   help="retune every crop by a random -CENTS..+CENTS (default 0)")
    p.add_argument("--threads", type=int, default=1, help="compute threads (default 1)")
    p.add_argument("--init", default=None, metavar="FILE",
                   help="start a new run from these weights (.pnn model file or checkpoint)")
    args = p.parse_args(argv)
    if args.lead < 0:
        p.error("--lead must not be negative")

    setup_cpu(args.threads)
    os.makedirs(args.out, exist_ok=True)
    last_path = os.path.join(args.out, "last.pt")
    best_path = os.path.join(args.out, "best.pt")
    log_path = os.path.join(args.out, "log.csv")

    torch.manual_seed(args.seed)
    model = NoteNet(dropout=args.dropout)
    # The 4096 -> 128 convolution has a fan-in of 12288: with Adam every weight moves by about
    # the learning rate a step, so the same rate as the small layers would shift its outputs
    # far more; it learns at args.dense_lr_scale times the rate.
    dense = list(model.layers[13].parameters())
    others = [p for p in model.parameters() if all(p is not q for q in dense)]
    opt = torch.optim.Adam([{"params": others, "scale": 1.0},
                            {"params": dense, "scale": args.dense_lr_scale}], lr=args.lr)
    rng = np.random.default_rng(args.seed)
    step, cpu_used, wall_used, best_f1, loss_acc = 0, 0.0, 0.0, -1.0, [0.0, 0]
    if os.path.exists(last_path):
        state = torch.load(last_path)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        rng.bit_generator.state = state["numpy_rng"]
        torch.set_rng_state(state["torch_rng"])
        step, cpu_used, best_f1 = state["step"], state["cpu_s"], state["best_f1"]
        wall_used = state["wall_s"]
        loss_acc = state["loss_acc"]
        print("resumed at step %d (%.0f s CPU so far)" % (step, cpu_used), flush=True)
    elif args.init:
        model.layers.load_state_dict(load_layers(args.init).state_dict())
        print("starting from the weights of %s" % args.init, flush=True)
    with open(os.path.join(args.out, "args.json"), "w") as f:
        json.dump(vars(args), f, indent=1)

    train = TrainFrames([os.path.join(args.root, n) for n in args.train_sets.split(",")])
    val_dirs = [os.path.join(args.root, n) for n in args.val_sets.split(",")]
    useful = args.batch * (args.seq - 2 * C)
    print("%d training frames (%.2f h), %d frames a step, %d steps = %.2f epochs"
          % (len(train), len(train) * features.HOP / features.SAMPLE_RATE / 3600, useful,
             args.steps, args.steps * useful / len(train)), flush=True)

    new_log = not os.path.exists(log_path)
    log_file = open(log_path, "a", newline="")
    log = csv.DictWriter(log_file, CSV_FIELDS)
    if new_log:
        log.writeheader()

    def state():
        return {"model": model.state_dict(), "optimizer": opt.state_dict(),
                "numpy_rng": rng.bit_generator.state, "torch_rng": torch.get_rng_state(),
                "step": step, "cpu_s": cpu_used, "best_f1": best_f1, "loss_acc": loss_acc,
                "wall_s": wall_used + time.time() - wall_start,
                "args": vars(args)}

    cpu_mark, wall_start, last_save = time.process_time(), time.time(), time.time()
    model.train()
    while step < args.steps:
        for group in opt.param_groups:
            group["lr"] = lr_at(step, args) * group["scale"]
        mag, target, sounding, may_rise = train.batch(rng, args.batch, args.seq, args.lead)
        if args.pitch_shift > 0 or args.detune > 0:
            mag, target, sounding = shift_pitch(mag, target, sounding, may_rise, rng,
                                                args.pitch_shift, args.detune)
        if args.weak_fundamentals > 0:
            mag = weaken_fundamentals(mag, sounding, rng, args.weak_fundamentals)
        if args.partial_colour > 0:
            mag = colour_partials(mag, sounding, rng, args.partial_colour)
        if args.low_pass > 0:
            mag = low_pass(mag, rng, args.low_pass)
        logits = model(to_input(augment(mag, rng)))[:, :, C:args.seq - C]
        loss = torch.nn.functional.binary_cross_entropy_with_logits(logits, target)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), args.clip)
        opt.step()
        step += 1
        loss_acc = [loss_acc[0] + loss.item(), loss_acc[1] + 1]
        if step % 100 == 0:
            print("step %d  loss %.4f  lr %.2e  %.0f s CPU"
                  % (step, loss_acc[0] / loss_acc[1], lr_at(step - 1, args), cpu_used), flush=True)
        now = time.process_time()
        cpu_used += now - cpu_mark
        cpu_mark = now

        if step % args.eval_every == 0 or step == args.steps:
            figures = []  # validation counts as training time: cpu_used covers it too
            for d in val_dirs:
                val_loss, counts = validate(model, d, args.lead)
                figures.append((val_loss, decision.prf(*counts[0]), decision.prf(*counts[1])))
            (vl, (vp, vr, vf), (_, _, vfr)), rest = figures[0], figures[1:]
            vf, vfr = vf or 0.0, vfr or 0.0
            row = {"step": step, "epoch": "%.3f" % (step * useful / len(train)),
                   "cpu_s": "%.0f" % cpu_used, "wall_s": "%.0f" % (wall_used + time.time() - wall_start),
                   "lr": "%.2e" % lr_at(step - 1, args),
                   "train_loss": "%.5f" % (loss_acc[0] / max(1, loss_acc[1])),
                   "val_loss": "%.5f" % vl, "val_p": fmt(vp), "val_r": fmt(vr),
                   "val_f1": "%.4f" % vf, "val_f1_rule": "%.4f" % vfr,
                   "val_mixed_f1": fmt(rest[0][1][2]) if rest else "",
                   "val_mixed_f1_rule": fmt(rest[0][2][2]) if rest else ""}
            now = time.process_time()
            cpu_used += now - cpu_mark
            cpu_mark = now
            row["cpu_s"] = "%.0f" % cpu_used
            log.writerow(row)
            log_file.flush()
            print(" ".join("%s=%s" % kv for kv in row.items()), flush=True)
            loss_acc = [0.0, 0]
            if vfr > best_f1:
                best_f1 = vfr
                save(best_path, {"model": model.state_dict(), "step": step, "val_f1_rule": vfr,
                                 "val_f1": vf})
            save(last_path, state())
            last_save = time.time()
        elif time.time() - last_save > args.save_minutes * 60:
            save(last_path, state())
            last_save = time.time()
    save(last_path, state())
    print("done: %d steps, %.0f s CPU (%.2f h) of training, best validation F1 with the rule "
          "%.4f" % (step, cpu_used, cpu_used / 3600, best_f1), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
