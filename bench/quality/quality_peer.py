#!/usr/bin/python3
# The quality benchmark's peer and judge (bench/quality/README.md). Runs
# bench_quality (the engines through their plug-ins) unless --reuse, then on
# every set it wrote runs OpenCV on the same inputs and measures every output
# the same way:
#   night: luma PSNR and SSIM against the clean scene of frame 0, 1) frame 0
#     itself, 2) the night shot, 3) fastNlMeansDenoisingColoredMulti over the
#     base frames (frame 0 in the middle of a temporal window of 3, h searched
#     per noise level on the 2 MP set, hColor = h), 4) the mean of the four
#     base frames after perfect alignment (the generator's own);
#   HDR: MEF-SSIM against the input exposures (single scale, Gaussian window
#     11 / 1.5, structure weights c^4) and a ghost measure, for the HDR shot
#     and for AlignMTB + MergeMertens.
# Ghost measure: the mean of 1 - cs (SSIM's contrast-structure term, against
# the reference exposure's true scene) over the pixels a moving subject
# covers in any exposure, less its mean over the rest of the frame: the
# structure a fusion adds or loses where the subject moved, beyond what its
# tone rendering costs everywhere.
#   bench/quality/quality_peer.py [--bench build/default/bench] [--out DIR]
#       [--reuse] [--measure night,hdr] [--json FILE] [bench_quality options...]
import argparse, glob, json, os, subprocess, sys, time

import cv2
import numpy as np

H_GRID = [4, 6, 8, 10, 12, 15, 18, 22, 27, 33]
# The engines blend their logo at (50, 50), 415 x 141 pixels (the shipped
# files switch it on): every measure leaves that box out, for every method.
LOGO = (50, 50, 465, 191)
KEEP = {}


def keep(h, w, margin=0):
    # Pixels outside the logo box (grown by `margin`, the SSIM window's reach).
    k = (h, w, margin)
    if k not in KEEP:
        m = np.ones((h, w), bool)
        x0, y0, x1, y1 = LOGO
        m[max(0, y0 - margin):y1 + margin, max(0, x0 - margin):x1 + margin] = False
        KEEP[k] = m
    return KEEP[k]


def valid(h, w):
    # The SSIM maps' pixels (full windows) outside the logo's reach.
    return keep(h, w, 5)[5:-5, 5:-5]


def nv12(path, w, h):
    a = np.fromfile(path, np.uint8)
    return a[:w * h].reshape(h, w), a[w * h:].reshape(h // 2, w // 2, 2)


def nv12_bgr(path, w, h):
    # Full-range BT.601, as the camera engines take NV12.
    y, uv = nv12(path, w, h)
    y = y.astype(np.float32)
    uv = uv.astype(np.float32) - 128
    u = cv2.resize(uv[..., 0], (w, h), interpolation=cv2.INTER_NEAREST)
    v = cv2.resize(uv[..., 1], (w, h), interpolation=cv2.INTER_NEAREST)
    bgr = np.dstack([y + 1.772 * u, y - 0.344136 * u - 0.714136 * v, y + 1.402 * v])
    return np.clip(bgr + 0.5, 0, 255).astype(np.uint8)


def bgr_luma(bgr):
    b, g, r = [bgr[..., i].astype(np.float32) for i in range(3)]
    return np.clip(0.114 * b + 0.587 * g + 0.299 * r + 0.5, 0, 255).astype(np.uint8)


def psnr(a, b):
    d = (a.astype(np.float64) - b.astype(np.float64))[keep(*a.shape)]
    return 20 * np.log10(255.0 / np.sqrt(np.mean(d * d)))


def blur(x):
    # Gaussian-weighted window moments; only the full 11 x 11 windows count.
    return cv2.GaussianBlur(x, (11, 11), 1.5, borderType=cv2.BORDER_REFLECT)[5:-5, 5:-5]


def ssim_maps(a, b):
    a = a.astype(np.float32)
    b = b.astype(np.float32)
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ma, mb = blur(a), blur(b)
    va = blur(a * a) - ma * ma
    vb = blur(b * b) - mb * mb
    cov = blur(a * b) - ma * mb
    cs = (2 * cov + c2) / (va + vb + c2)
    return (2 * ma * mb + c1) / (ma * ma + mb * mb + c1) * cs, cs


def ssim(a, b):
    return float(np.mean(ssim_maps(a, b)[0][valid(*a.shape)]))


def mef_ssim_map(inputs, fused):
    # Ma, Zeng and Wang's structure measure of an exposure fusion: in every
    # window the desired patch has the largest contrast of the inputs and
    # their contrast-weighted mean structure.
    # In double precision, with every contrast at least half a code value:
    # in flat (or clipped) windows the moments are rounding noise.
    x = [i.astype(np.float64) for i in inputs]
    y = fused.astype(np.float64)
    c2 = (0.03 * 255) ** 2 / 2
    mu = [blur(i) for i in x]
    my = blur(y)
    var = [np.maximum(blur(i * i) - m * m, 0) for i, m in zip(x, mu)]
    c = [np.sqrt(v) + 0.5 for v in var]  # divisors
    wk = [ci ** 4 for ci in c]
    ws = sum(wk)
    a = [w_ / ws for w_ in wk]
    chat = np.sqrt(np.maximum.reduce(var))
    n2 = np.zeros_like(my)
    for j in range(len(x)):
        for k in range(len(x)):
            cjk = var[j] if j == k else blur(x[j] * x[k]) - mu[j] * mu[k]
            n2 += a[j] * a[k] * cjk / (c[j] * c[k])
    norm = np.sqrt(np.maximum(n2, 1e-12))
    cxy = sum(a[k] * (blur(x[k] * y) - mu[k] * my) / c[k] for k in range(len(x)))
    vy = np.maximum(blur(y * y) - my * my, 0)
    # The desired structure has unit norm: its covariance with the fusion
    # is at most the fusion's own spread.
    sy = np.sqrt(vy)
    rho = np.clip(cxy / norm, -sy, sy)
    return (2 * chat * rho + c2) / (chat * chat + vy + c2)


# Window classes by the true scene's spread in the SSIM window (code
# values): windows of the exposures' noise only (a smooth sky), weak
# structure (the noise as large as the structure) and clear structure.
REWARDS = False  # --rewards

WINDOW_CLASSES = (("noise-only", 0, 0.75), ("weak", 0.75, 4), ("structure", 4, 1e9))


def highpass(y):
    # The finest band: the luma less its Gaussian blur of sigma 1.
    f = y.astype(np.float32)
    return (f - cv2.GaussianBlur(f, (0, 0), 1.0))[5:-5, 5:-5]


def window_classes(truth):
    t = truth.astype(np.float64)
    m = blur(t)
    sd = np.sqrt(np.maximum(blur(t * t) - m * m, 0))
    v = valid(*truth.shape)
    return [(name, v & (sd >= lo) & (sd < hi)) for name, lo, hi in WINDOW_CLASSES]


def mef_ssim_classes(inputs, fused, classes):
    # The whole frame's MEF-SSIM and its mean over each window class.
    q = mef_ssim_map(inputs, fused)
    return float(np.mean(q[valid(*fused.shape)])), [float(q[m].mean()) if m.any() else float("nan")
                                                    for _, m in classes]


def ghost_measure(out_luma, truth_luma, mask):
    _, cs = ssim_maps(out_luma, truth_luma)
    m = mask[5:-5, 5:-5] > 0
    if not m.any():  # nothing moved
        return float("nan"), float("nan")
    rest = ~m & valid(*mask.shape)
    loss = 1 - cs
    return float(loss[m].mean() - loss[rest].mean()), float(loss[m].mean())


def pattern(luma, clean):
    # Two measures of the pattern that the pyramid's 2x2 cells and 8x8
    # blocks can leave, by columns and by rows (the larger of the two is
    # given): pair, the mean absolute luma step across pixel pairs (1->2,
    # 3->4, ...) over the step within them (0->1, 2->3, ...); grid, the step
    # across the 8-pixel grid (7->8, 15->16, ...) over the step across the
    # other pair boundaries (1->2, 3->4, 5->6). A natural picture gives 1.00
    # for both. The generated scenes also hold edges drawn on the pixel grid
    # (window lattices, text, flat squares), which give the clean scene
    # itself ratios far from 1: the measures count only the pixels whose
    # 33 x 33 neighbourhood in the clean scene has both ratios within 12 %
    # of 1 (its natural texture and smooth areas), and the share of the
    # frame they cover is given too.
    y = luma.astype(np.float32)
    c = clean.astype(np.float32)
    k = keep(*y.shape, 1)
    pair, grid, share = [], [], []
    for dy, dc, m in ((np.abs(np.diff(y, axis=1)), np.abs(np.diff(c, axis=1)), k[:, :-1] & k[:, 1:]),
                      (np.abs(np.diff(y, axis=0)).T, np.abs(np.diff(c, axis=0)).T, (k[:-1, :] & k[1:, :]).T)):
        pos = np.arange(dy.shape[1]) % 8
        sel = {"within": pos % 2 == 0, "across": pos % 2 == 1, "grid": pos == 7, "off": (pos % 2 == 1) & (pos != 7)}
        local = {}
        for name, cols in sel.items():
            num = np.zeros_like(dc)
            num[:, cols] = dc[:, cols]
            den = np.zeros_like(dc)
            den[:, cols] = 1
            local[name] = cv2.blur(num, (33, 33)) / np.maximum(cv2.blur(den, (33, 33)), 1e-6)
        natural = m & (np.abs(local["across"] / np.maximum(local["within"], 1e-3) - 1) < 0.12) & \
            (np.abs(local["grid"] / np.maximum(local["off"], 1e-3) - 1) < 0.12)

        def mean(name):
            mm = natural.copy()
            mm[:, ~sel[name]] = False
            return float(dy[mm].mean())
        pair.append(mean("across") / mean("within"))
        grid.append(mean("grid") / mean("off"))
        share.append(float(natural.mean()))
    return max(pair), max(grid), min(share)


def luma_median(y):
    return cv2.medianBlur(y, 5).astype(np.float32)


def gradient(y):
    gx = cv2.Sobel(y, cv2.CV_32F, 1, 0, ksize=3) / 8
    gy = cv2.Sobel(y, cv2.CV_32F, 0, 1, ksize=3) / 8
    return np.sqrt(gx * gx + gy * gy)


def smooth_areas(ref):
    # The reference's smooth areas: its median-filtered luma changes by less
    # than a level per pixel everywhere within 6 pixels, and is neither black
    # nor clipped; the logo's reach is left out.
    r = luma_median(ref)
    flat = cv2.dilate(gradient(r), np.ones((13, 13), np.uint8)) < 1.0
    return flat & (r > 8) & (r < 247) & keep(*ref.shape, 12)


def step_share(out, ref, smooth):
    # Share of the smooth areas where the fused luma shows a step: its
    # gradient (median-filtered, 5 x 5) beyond what the local tone gain makes
    # of the reference's by more than 1.5 levels per pixel. The gain is the
    # slope of the fused luma against the reference's over a Gaussian window
    # (sigma 8), or their ratio where the reference is flat there.
    f, r = luma_median(out), luma_median(ref)
    g = lambda x: cv2.GaussianBlur(x, (0, 0), 8)
    mf, mr = g(f), g(r)
    var = g(r * r) - mr * mr
    cov = g(f * r) - mf * mr
    gain = np.where(var > 0.5, cov / np.maximum(var, 0.5), mf / np.maximum(mr, 1))
    gain = np.clip(gain, 0, 8)
    step = gradient(f) > gain * gradient(r) + 1.5
    return float(step[smooth].mean()) if smooth.any() else 0.0


def black_share(y):
    return float((y[keep(*y.shape)] == 0).mean())


def ssim_truth(y, truth):
    return ssim(y, truth)


def twin_measures(moving, still, objects, ref):
    # Halo and remnant of a moving subject: the fused luma of the moving
    # bracket less that of its still twin (the same bracket with the subject
    # at the reference's place in every exposure), its median far from the
    # subject taken off (a global tone shift), smoothed (Gaussian, sigma 2:
    # the alignment's different resampling of the noise is not a remnant);
    # mean absolute value in a ring around the subject's place in the
    # reference (halo), at the places the other exposures showed it
    # (remnant), and far from both (the floor).
    h, w = moving.shape
    d = moving.astype(np.float32) - still.astype(np.float32)
    k = keep(h, w)
    home = np.zeros((h, w), np.uint8)
    x0, y0, x1, y1 = objects[ref]
    home[max(0, y0):y1, max(0, x0):x1] = 1
    reach = max(8, w // 80)
    grown = cv2.dilate(home, np.ones((2 * reach + 1, 2 * reach + 1), np.uint8)) > 0
    others = np.zeros((h, w), bool)
    for j, (a0, b0, a1, b1) in enumerate(objects):
        if j != ref and a0 < a1:
            others[max(0, b0):b1, max(0, a0):a1] = True
    ring = grown & (home == 0) & ~others
    others &= ~grown
    far = cv2.dilate((grown | others).astype(np.uint8), np.ones((4 * reach + 1, 4 * reach + 1), np.uint8)) == 0
    far &= k
    d = np.abs(cv2.GaussianBlur(d - np.median(d[far]), (0, 0), 2))
    m = lambda sel: float(d[sel & k].mean()) if (sel & k).any() else 0.0
    return m(ring), m(others), m(far)


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return r, (time.perf_counter() - t) * 1e3


def nlm(frames, h):
    # Frame 0 in the middle of a temporal window of three.
    return cv2.fastNlMeansDenoisingColoredMulti([frames[1], frames[0], frames[2]], 1, 3, None, h, h, 7, 21)


def night_set(d, meta, best_h):
    w, h = meta["width"], meta["height"]
    clean = nv12(os.path.join(d, "clean.nv12"), w, h)[0]
    frame0 = nv12(os.path.join(d, "frame0.nv12"), w, h)[0]
    ours = nv12(os.path.join(d, "ours.nv12"), w, h)[0]
    # The night shot shows its main frame's view of the scene.
    clean_main = nv12(os.path.join(d, "clean_main.nv12"), w, h)[0]
    aligned = [np.fromfile(os.path.join(d, "aligned%d.y" % k), np.uint8).reshape(h, w) for k in range(4)]
    mean4 = np.clip(np.mean([a.astype(np.float64) for a in aligned], axis=0) + 0.5, 0, 255).astype(np.uint8)
    bgr = [nv12_bgr(os.path.join(d, "frame%d.nv12" % k), w, h) for k in range(4)]
    key = (meta["set"], meta["iso"])
    searched = []
    if key not in best_h and meta["iso"] in best_h["given"]:
        best_h[key] = best_h["given"][meta["iso"]]
    if best_h["skip"]:
        cv_luma, cv_ms, hh = frame0, 0.0, 0
    else:
        if key not in best_h:
            for hh in H_GRID:
                p = psnr(bgr_luma(nlm(bgr, hh)), clean)
                searched.append((hh, p))
                if len(searched) > 2 and searched[-1][1] < searched[-2][1] < searched[-3][1]:
                    break
            best_h[key] = max(searched, key=lambda s: s[1])[0]
        hh = best_h[key]
        cv_out, cv_ms = timed(lambda: nlm(bgr, hh))
        cv_luma = bgr_luma(cv_out)
    sigma = float(np.std(frame0.astype(np.float64) - clean))
    return {
        "name": os.path.basename(d), "mp": meta["mp"], "iso": meta["iso"], "set": meta["set"], "sigma": sigma,
        "road": meta["road"], "h": hh, "searched": searched,
        "frame0": (psnr(frame0, clean), ssim(frame0, clean)),
        "main": meta["main"],
        "ours": (psnr(ours, clean_main), ssim(ours, clean_main), meta["ours_ms"]),
        "nlm": (psnr(cv_luma, clean), ssim(cv_luma, clean), cv_ms),
        "mean4": (psnr(mean4, clean), ssim(mean4, clean)),
        # The clean view's own figures over the same areas: what a night shot
        # equal to the scene would score (a scene whose texture has a lattice
        # of its own, like the demo burst's, scores far from 1 itself).
        "pattern": {"frame0": pattern(frame0, clean), "ours": pattern(ours, clean_main),
                    "nlm": pattern(cv_luma, clean), "clean": pattern(clean_main, clean_main)},
    }


def hdr_set(d, meta):
    w, h = meta["width"], meta["height"]
    n = meta["exposures"]
    lumas = [nv12(os.path.join(d, "frame%d.nv12" % k), w, h)[0] for k in range(n)]
    bgr = [np.fromfile(os.path.join(d, "frame%d.bgr" % k), np.uint8).reshape(h, w, 3) for k in range(n)]
    truth = bgr_luma(np.fromfile(os.path.join(d, "truth.bgr"), np.uint8).reshape(h, w, 3))
    mask = np.fromfile(os.path.join(d, "ghost.y"), np.uint8).reshape(h, w)
    ours = nv12(os.path.join(d, "ours.nv12"), w, h)[0]

    def mertens():
        aligned = [b.copy() for b in bgr]
        cv2.createAlignMTB().process(bgr, aligned)
        return cv2.createMergeMertens().process(aligned)

    fused, cv_ms = timed(mertens)
    cv_luma = bgr_luma(np.clip(fused * 255 + 0.5, 0, 255).astype(np.uint8))
    ref = lumas[meta["reference"]]
    smooth = smooth_areas(ref)
    classes = window_classes(truth)
    mef = {k: mef_ssim_classes(lumas, y, classes) for k, y in (("ours", ours), ("mertens", cv_luma), ("reference", ref))}
    # What the measure asks for where the scene holds nothing but the
    # exposures' noise: the true scene itself (noise-free), Mertens' frame
    # lightly denoised (a Gaussian of sigma 0.7 over its luma) and each
    # exposure alone, scored by class like the fused frames (--rewards: six
    # more MEF-SSIM maps a set).
    mertens_soft = np.clip(cv2.GaussianBlur(cv_luma.astype(np.float32), (0, 0), 0.7) + 0.5, 0, 255).astype(np.uint8)
    rewards = None
    if REWARDS:
        rewards = {"truth": mef_ssim_classes(lumas, truth, classes)[1],
                   "mertens_soft": mef_ssim_classes(lumas, mertens_soft, classes)[1],
                   "exposures": [mef_ssim_classes(lumas, y, classes)[1] for y in lumas],
                   "spread": [float(np.std(highpass(y)[classes[0][1]])) for y in [ours, cv_luma, mertens_soft, truth] + lumas]}
    return {
        "scene": meta.get("scene", "day"), "span": meta.get("span"), "motion": meta.get("motion", "moving"),
        "twin": meta.get("twin"), "objects": meta["objects"], "refidx": meta["reference"],
        "lumas": {"ours": ours, "mertens": cv_luma},
        "smooth": float(smooth.mean()),
        "steps": (step_share(ours, ref, smooth), step_share(cv_luma, ref, smooth)),
        "black": (black_share(ours), black_share(cv_luma), black_share(ref)),
        "ssim": (ssim_truth(ours, truth), ssim_truth(cv_luma, truth), ssim_truth(ref, truth)),
        "name": os.path.basename(d), "mp": meta["mp"], "size": "%dx%d" % (w, h), "step": meta["step"],
        "fused": meta["fused"],
        "why": meta["why"],
        "ours": (mef["ours"][0], *ghost_measure(ours, truth, mask), meta["ours_ms"]),
        "mertens": (mef["mertens"][0], *ghost_measure(cv_luma, truth, mask), cv_ms),
        "reference": (mef["reference"][0], *ghost_measure(ref, truth, mask)),
        "classes": {"share": [float(m.sum() / valid(h, w).sum()) for _, m in classes],
                    **{k: v[1] for k, v in mef.items()}},
        "rewards": rewards,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/default/bench")
    ap.add_argument("--out", default=None)
    ap.add_argument("--reuse", action="store_true")
    ap.add_argument("--json", default=None, help="also write the figures here")
    ap.add_argument("--measure", default="night,hdr", help="the kinds of sets to measure")
    ap.add_argument("--nlm-h", default="", help="OpenCV's h per ISO instead of a search, e.g. 1600:10,6400:12")
    ap.add_argument("--skip-nlm", action="store_true", help="no OpenCV NLM (its columns show frame 0)")
    ap.add_argument("--rewards", action="store_true",
                    help="HDR: what MEF-SSIM gives the true scene, a denoised Mertens and each exposure")
    args, rest = ap.parse_known_args()
    global REWARDS
    REWARDS = args.rewards
    out = args.out or os.path.join(args.bench, "quality-out")
    load0 = open("/proc/loadavg").read().split()[:3]
    if not args.reuse:
        r = subprocess.run([os.path.join(args.bench, "bench_quality"), out] + rest)
        if r.returncode != 0:
            print("bench_quality failed (%d); measuring what it wrote" % r.returncode)
    metas = []
    for m in sorted(glob.glob(os.path.join(out, "*", "meta.json"))):
        meta = json.load(open(m))
        if meta["kind"] in args.measure.split(","):
            metas.append((os.path.dirname(m), meta))
    # The 2 MP sets first, so that the h they find serves the 12 MP ones.
    metas.sort(key=lambda x: (x[1]["kind"], x[1]["mp"], x[1].get("iso", 0)))
    best_h = {"given": {int(i): int(h) for i, h in (x.split(":") for x in args.nlm_h.split(",") if x)},
              "skip": args.skip_nlm}
    night, hdr = [], []
    for d, meta in metas:
        if meta["kind"] == "night":
            night.append(night_set(d, meta, best_h))
        else:
            hdr.append(hdr_set(d, meta))
    load1 = open("/proc/loadavg").read().split()[:3]
    print("load average before %s, after %s; OpenCV %s with %d threads" %
          (" ".join(load0), " ".join(load1), cv2.__version__, cv2.getNumThreads()))
    if night:
        print("\nNight: luma PSNR (dB) / SSIM against the clean scene; time of the shot (ms)")
        print("| set | MP | ISO | noise | road (main frame) | frame 0 | night shot | ms | OpenCV NLM multi (h) | ms | mean of 4 aligned |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for r in night:
            print("| %s | %d | %d | %.1f | %s (%d) | %.2f / %.4f | %.2f / %.4f | %.0f | %.2f / %.4f (%d) | %.0f | %.2f / %.4f |" % (
                r["set"], r["mp"], r["iso"], r["sigma"], r["road"], r["main"], *r["frame0"], *r["ours"], *r["nlm"][:2],
                r["h"], r["nlm"][2], *r["mean4"]))
        print("\nNight pattern: pixel-pair ratio / 8-pixel grid ratio over the clean scene's natural areas (1.00: "
              "none; the larger of rows and columns; share of the frame measured); the clean view: the scene's "
              "own figures over the night shot's areas")
        print("| set | MP | ISO | frame 0 | night shot | OpenCV NLM multi | clean view | share |")
        print("|---|---|---|---|---|---|---|---|")
        for r in night:
            pt = r["pattern"]
            print("| %s | %d | %d | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.0f %% |" % (
                r["set"], r["mp"], r["iso"], *pt["frame0"][:2], *pt["ours"][:2], *pt["nlm"][:2],
                *pt["clean"][:2], 100 * pt["ours"][2]))
        for r in night:
            if r["searched"]:
                print("  h search %s: %s" % (r["name"], ", ".join("h %d %.2f dB" % s for s in r["searched"])))
    if hdr:
        print("\nHDR: MEF-SSIM against the exposures; ghost measure (excess 1 - cs where the subject moved; raw "
              "mean there); time (ms)")
        print("| size | step | fused | ours MEF-SSIM | ghost | ms | Mertens MEF-SSIM | ghost | ms | reference exposure MEF-SSIM | ghost |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for r in sorted(hdr, key=lambda r: (r["step"], int(r["size"].split("x")[0]))):
            o, m, f = r["ours"], r["mertens"], r["reference"]
            print("| %s | %g | %s | %.4f | %.4f (%.4f) | %.0f | %.4f | %.4f (%.4f) | %.0f | %.4f | %.4f (%.4f) |" % (
                r["size"], r["step"], "yes" if r["fused"] else "NO: " + r["why"], o[0], o[1], o[2], o[3],
                m[0], m[1], m[2], m[3], f[0], f[1], f[2]))
    if hdr:
        print("\nHDR step share in smooth areas, black share, MEF-SSIM and luma SSIM against the true scene: ours, "
              "AlignMTB + Mertens, the reference exposure")
        print("| set | fused | smooth | steps ours | Mertens | black ours | Mertens | reference | MEF-SSIM ours | Mertens "
              "| reference | SSIM ours | Mertens | reference | ms |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in sorted(hdr, key=lambda r: r["name"]):
            print("| %s | %s | %.3f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.4f | %.0f |" % (
                r["name"], "yes" if r["fused"] else "NO", r["smooth"], *r["steps"], *r["black"], r["ours"][0],
                r["mertens"][0], r["reference"][0], *r["ssim"], r["ours"][3]))
        print("\nHDR MEF-SSIM by window class (the true scene's spread in the window: noise-only below 0.75 "
              "code values, weak to 4, structure above): share of the frame; ours / Mertens / the reference exposure")
        print("| set | " + " | ".join("%s share | ours / Mertens / reference" % c[0] for c in WINDOW_CLASSES) + " |")
        print("|---|" + "---|---|" * len(WINDOW_CLASSES))
        for r in sorted(hdr, key=lambda r: r["name"]):
            c = r["classes"]
            print("| %s | " % r["name"] + " | ".join("%.3f | %.4f / %.4f / %.4f" % (
                c["share"][i], c["ours"][i], c["mertens"][i], c["reference"][i]) for i in range(len(WINDOW_CLASSES))) + " |")
    if hdr and REWARDS:
        print("\nHDR noise-only windows, what the measure rewards: MEF-SSIM there of ours, Mertens, Mertens lightly "
              "denoised (Gaussian sigma 0.7), the true scene, each exposure alone (darkest first); in brackets each "
              "one's high-pass spread there (luma less its Gaussian blur of sigma 1, code values)")
        print("| set | ours | Mertens | Mertens denoised | true scene | exposures |")
        print("|---|---|---|---|---|---|")
        for r in sorted(hdr, key=lambda r: r["name"]):
            c, q = r["classes"], r["rewards"]
            sp = q["spread"]
            print("| %s | %.4f (%.2f) | %.4f (%.2f) | %.4f (%.2f) | %.4f (%.2f) | %s |" % (
                r["name"], c["ours"][0], sp[0], c["mertens"][0], sp[1], q["mertens_soft"][0], sp[2],
                q["truth"][0], sp[3], " / ".join("%.4f (%.2f)" % (e[0], s_) for e, s_ in zip(q["exposures"], sp[4:]))))
    if hdr:
        byname = {r["name"]: r for r in hdr}
        twins = [r for r in hdr if r["motion"] == "moving" and r.get("twin") in byname]
        if twins:
            print("\nHDR moving subject against its still twin: mean absolute luma difference (levels, smoothed, "
                  "global shift taken off) in a ring around the reference's place (halo), at the other exposures' "
                  "places (remnant) and far from both")
            print("| set | ours halo | remnant | elsewhere | Mertens halo | remnant | elsewhere |")
            print("|---|---|---|---|---|---|---|")
            for r in twins:
                t = byname[r["twin"]]
                o = twin_measures(r["lumas"]["ours"], t["lumas"]["ours"], r["objects"], r["refidx"])
                m = twin_measures(r["lumas"]["mertens"], t["lumas"]["mertens"], r["objects"], r["refidx"])
                r["twin_measures"] = {"ours": o, "mertens": m}
                print("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |" % (r["name"], *o, *m))
    for r in hdr:
        r.pop("lumas", None)
    if args.json:
        json.dump({"load": [load0, load1], "night": night, "hdr": hdr}, open(args.json, "w"), indent=1)


if __name__ == "__main__":
    sys.exit(main())
