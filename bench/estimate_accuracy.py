#!/usr/bin/python3
"""Accuracy of mottle --estimate beside libaom's grain estimator, on clips of real photographs.

Clips are cut from the photographs Debian's python3-skimage ships (held still, or panning one
sample a frame right and down), grained by mottle with known parameters, and scored:

  ours-clean  mottle --estimate --denoised CLEAN, re-grained by mottle on the clean clip
  ours-blind  mottle --estimate, re-grained by mottle on the clean clip
  ours-av1    mottle --estimate --av1-grain-table, the clean clip encoded by aomenc with the table
  aom-N       aomenc --denoise-noise-level=N on the grained clip

The AV1 rows are decoded by dav1d with and without film grain; their difference is the grain the
decoder synthesises. Every row's grain is measured as the truth is (grained minus clean): its
standard deviation overall and per 16-level brightness band, its lag-1 correlations, its chroma
deviation and the spread of its per-frame deviation. Controls: the clean clips themselves and flat
line art, where the estimate must find (almost) nothing.

Needs ffmpeg, aomenc, dav1d, numpy and scikit-image's data. Run with /usr/bin/python3:
  bench/estimate_accuracy.py --tool build/mottle [--full] [--frames 32] [--jobs 4] [--json out.json]

The cases run side by side in at most 8 processes (--jobs), each at nice 10.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"
BANDS = 16
MIN_BAND = 20000  # samples a band needs to be scored

# (name, var, uvar, hcorr, vcorr, curve options)
GRAINS = [
    ("v4-c0.3", 4, 1, 0.3, 0.3, []),
    ("v16-c0.6", 16, 0, 0.6, 0.6, []),
    ("v1-white", 1, 0.5, 0.0, 0.0, []),
    ("v36-curve", 36, 4, 0.5, 0.2, ["--shadows", "0.4", "--highlights", "0.5"]),
    ("none", 0, 0, 0, 0, []),
]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def make_clip(path, photo, width, height, bits, pan, frames):
    """A y4m clip of a photograph scaled to cover the frame and its pan, cropped per frame."""
    import skimage.io
    h, w = skimage.io.imread(os.path.join(PHOTOS, photo + ".png")).shape[:2]
    need_w, need_h = width + pan * frames + 16, height + pan * frames + 16
    scale = max(need_w / w, need_h / h)
    sw, sh = 2 * math.ceil(w * scale / 2), 2 * math.ceil(h * scale / 2)
    crop = f"crop={width}:{height}:'8+n*{pan}':'8+n*{pan}'"
    fmt = "yuv420p" if bits == 8 else "yuv420p10le"
    run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", os.path.join(PHOTOS, photo + ".png"),
         "-vf", f"scale={sw}:{sh}:flags=bicubic,{crop},format={fmt}", "-frames:v", str(frames),
         "-strict", "-1", "-f", "yuv4mpegpipe", path])


def make_line_art(path, width, height, frames):
    """Flat areas of a few colours with hard edges, still."""
    y = np.full((height, width), 235, np.uint8)
    y[height // 4: height // 2, :] = 40
    y[:, width // 3: width // 3 + 12] = 16
    yy, xx = np.mgrid[:height, :width]
    y[(xx - width * 0.7) ** 2 + (yy - height * 0.6) ** 2 < (height * 0.2) ** 2] = 128
    u = np.full((height // 2, width // 2), 128, np.uint8)
    v = u.copy()
    v[height // 8: height // 4, :] = 200
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C420jpeg\n".encode())
        for _ in range(frames):
            f.write(b"FRAME\n" + y.tobytes() + u.tobytes() + v.tobytes())


def read_y4m(path):
    """The clip's top code on the 8-bit scale, and its frames as (Y, U, V) float arrays on that
    scale, read one at a time: 32 frames of 1080p as floats would hold most of a gigabyte."""
    f = open(path, "rb")
    fields = f.readline().split()
    w = int(fields[1][1:])
    h = int(fields[2][1:])
    tag = [x for x in fields if x.startswith(b"C")]
    deep = bool(tag) and b"p10" in tag[0]
    sizes = ((w, h), (w // 2, h // 2), (w // 2, h // 2))

    def frames():
        with f:
            while f.readline():
                planes = []
                for pw, ph in sizes:
                    kind = np.uint16 if deep else np.uint8
                    data = f.read(pw * ph * np.dtype(kind).itemsize)
                    a = np.frombuffer(data, kind).reshape(ph, pw)
                    planes.append(a.astype(np.float64) / (4.0 if deep else 1.0))
                yield planes
    return (1023 if deep else 255) / (4.0 if deep else 1.0), frames()


def grain_stats(grained_path, base_path):
    """Statistics of grained - base, banded by base's luma."""
    top, grained = read_y4m(grained_path)
    _, base = read_y4m(base_path)
    band_n = np.zeros(BANDS)
    band_s = np.zeros(BANDS)
    band_ss = np.zeros(BANDS)
    hsum = vsum = n = s = ss = 0.0
    hn = vn = 0
    cn = cs = css = 0.0
    per_frame = []
    for (gy, gu, gv), (by, bu, bv) in zip(grained, base):
        d = gy - by
        ok = (gy > 0) & (gy < top) & (by > 0) & (by < top)
        band = np.clip((by // 16).astype(int), 0, BANDS - 1)
        dv = np.where(ok, d, 0.0)
        band_n += np.bincount(band[ok], minlength=BANDS)
        band_s += np.bincount(band[ok], d[ok], minlength=BANDS)
        band_ss += np.bincount(band[ok], d[ok] ** 2, minlength=BANDS)
        m = d[ok].mean() if ok.any() else 0.0
        hok = ok[:, 1:] & ok[:, :-1]
        vok = ok[1:, :] & ok[:-1, :]
        hsum += ((dv[:, 1:] - m) * (dv[:, :-1] - m))[hok].sum()
        vsum += ((dv[1:, :] - m) * (dv[:-1, :] - m))[vok].sum()
        hn += hok.sum()
        vn += vok.sum()
        n += ok.sum()
        s += d[ok].sum()
        ss += (d[ok] ** 2).sum()
        per_frame.append(d[ok].std() if ok.any() else 0.0)
        for g, b in ((gu, bu), (gv, bv)):
            e = g - b
            cok = (g > 0) & (g < top) & (b > 0) & (b < top)
            cn += cok.sum()
            cs += e[cok].sum()
            css += (e[cok] ** 2).sum()
    mean = s / n
    var = ss / n - mean ** 2
    band_var = band_ss / np.maximum(band_n, 1) - (band_s / np.maximum(band_n, 1)) ** 2
    cvar = css / cn - (cs / cn) ** 2
    pf = np.array(per_frame)
    return {
        "sd": math.sqrt(max(var, 0)),
        "hcorr": hsum / hn / var if var > 1e-9 else 0.0,
        "vcorr": vsum / vn / var if var > 1e-9 else 0.0,
        "band_sd": [math.sqrt(max(v, 0)) if c >= MIN_BAND else None
                    for v, c in zip(band_var, band_n)],
        "chroma_sd": math.sqrt(max(cvar, 0)),
        "spread": float(pf.std() / pf.mean()) if pf.mean() > 0 else 0.0,
    }


def score(stats, truth, measured=None):
    """Errors against the truth; band errors over the bands measured (by the estimate, where it
    says which it had samples for) and over every band."""
    out = {"sd": stats["sd"], "chroma_sd": stats["chroma_sd"], "spread": stats["spread"],
           "hcorr": stats["hcorr"], "vcorr": stats["vcorr"]}
    if truth["sd"] > 0.05:
        out["sd_err"] = stats["sd"] / truth["sd"] - 1
        errs = [(i, b / t - 1) for i, (b, t) in enumerate(zip(stats["band_sd"], truth["band_sd"]))
                if b is not None and t is not None and t > 0.05]
        worst = lambda e: max((x for _, x in e), key=abs) if e else None
        out["band_err_all"] = worst(errs)
        out["band_err"] = worst([(i, x) for i, x in errs if measured is None or measured[i]])
        out["dh"] = stats["hcorr"] - truth["hcorr"]
        out["dv"] = stats["vcorr"] - truth["vcorr"]
    if truth["chroma_sd"] > 0.05:
        out["chroma_err"] = stats["chroma_sd"] / truth["chroma_sd"] - 1
    return out


def encode(src, out, frames, extra):
    run(["aomenc", "--rt", "--passes=1", "--cpu-used=10", "--end-usage=q", "--cq-level=20",
         f"--limit={frames}", "-o", out, src] + extra)


def dav1d_grain(ivf, work, base_name):
    w = os.path.join(work, base_name + "-w.y4m")
    wo = os.path.join(work, base_name + "-wo.y4m")
    run(["dav1d", "-q", "-i", ivf, "-o", w])
    run(["dav1d", "-q", "--filmgrain", "0", "-i", ivf, "-o", wo])
    return w, wo


def case(job):
    clip, grain, tool, levels, frames, keep = job
    work = tempfile.mkdtemp(prefix="mottle-acc-")
    try:
        name, var, uvar, hc, vc, curve = grain
        clean = clip["path"]
        grained = os.path.join(work, "g.y4m")
        if var > 0 or uvar > 0:
            run([tool, "-q", "--seed", "7", "--var", str(var), "--uvar", str(uvar), "--hcorr",
                 str(hc), "--vcorr", str(vc)] + curve + [clean, grained])
        else:
            shutil.copy(clean, grained)
        truth = grain_stats(grained, clean)
        rows = {}
        estimates = {}
        for mode, extra in (("ours-clean", ["--denoised", clean]), ("ours-blind", [])):
            if mode == "ours-clean" and var == 0 and uvar == 0:
                continue
            est = json.loads(run([tool, "--estimate", "--json"] + extra + [grained]).stdout)
            estimates[mode] = est
            opts = run([tool, "--estimate", "--print", "options"] + extra + [grained],
                       text=True).stdout.split()
            regrained = os.path.join(work, mode + ".y4m")
            run([tool, "-q", "--seed", "99"] + opts + [clean, regrained])
            measured = [b["sd"] is not None for b in est["segments"][0]["bands"]]
            rows[mode] = score(grain_stats(regrained, clean), truth,
                               measured if est["segments"][0]["curve"] else None)
            rows[mode]["est_spread"] = max(s["spread"] for s in est["segments"])
            rows[mode]["var_est"] = est["var"]
            rows[mode]["uvar_est"] = est.get("uvar", 0)
        table = os.path.join(work, "t.tbl")
        try:
            run([tool, "--estimate", "-q", "--seed", "5", "--av1-grain-table", table, grained])
            ivf = os.path.join(work, "ours.ivf")
            encode(clean, ivf, frames, [f"--film-grain-table={table}"])
            w, wo = dav1d_grain(ivf, work, "ours")
            rows["ours-av1"] = score(grain_stats(w, wo), truth)
        except subprocess.CalledProcessError as e:
            rows["ours-av1"] = {"error": e.stderr.decode(errors="replace").strip()[-200:]}
        for level in levels:
            ivf = os.path.join(work, f"aom{level}.ivf")
            encode(grained, ivf, frames, [f"--denoise-noise-level={level}"])
            w, wo = dav1d_grain(ivf, work, f"aom{level}")
            rows[f"aom-{level}"] = score(grain_stats(w, wo), truth)
        return {"clip": clip["name"], "grain": name, "truth": truth, "rows": rows,
                "estimates": estimates}
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def pct(v):
    return "" if v is None else f"{100 * v:+.1f}%"


def num(v, fmt="{:+.3f}"):
    return "" if v is None else fmt.format(v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default="build/mottle")
    ap.add_argument("--full", action="store_true",
                    help="every photograph at 720p and 1080p, 8 and 10 bits")
    # AV1 draws one grain template a frame, whose own scatter moves a clip's std by 1-3% over 8
    # frames: too much to rank methods a percent or two apart.
    ap.add_argument("--frames", type=int, default=32)
    ap.add_argument("--levels", default="10,25,50")
    ap.add_argument("--jobs", type=int, default=4, help="cases run side by side (at most 8)")
    ap.add_argument("--json", help="write every figure here")
    ap.add_argument("--keep", action="store_true", help="keep each case's files")
    ap.add_argument("--grains", help="only these grains (names, comma-separated)")
    ap.add_argument("--photos", default="astronaut,coffee,chelsea")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    levels = [int(x) for x in a.levels.split(",")]
    work = tempfile.mkdtemp(prefix="mottle-acc-clips-")
    photos = a.photos.split(",")
    grains = [g for g in GRAINS if not a.grains or g[0] in a.grains.split(",")]
    plan = []
    for photo in photos:
        for pan in (0, 1):
            plan.append((photo, 1280, 720, 8, pan))
    if "astronaut" in photos:
        plan.append(("astronaut", 1280, 720, 10, 1))
    if "coffee" in photos:
        plan.append(("coffee", 1920, 1080, 8, 1))
    if a.full:
        plan += [(p, 1920, 1080, b, pan) for p in photos for b in (8, 10) for pan in (0, 1)
                  if (p, 1920, 1080, b, pan) not in plan]
    clips = []
    for photo, w, h, bits, pan in plan:
        name = f"{photo}-{'pan' if pan else 'still'}-{h}p{bits}"
        clips.append({"name": name, "path": os.path.join(work, name + ".y4m")})
    art = os.path.join(work, "line-art.y4m")
    jobs = min(max(a.jobs, 1), 8)
    with ProcessPoolExecutor(jobs, initializer=os.nice, initargs=(10,)) as pool:
        make_line_art(art, 1280, 720, a.frames)
        list(pool.map(make_clip, [c["path"] for c in clips], *zip(*plan),
                      [a.frames] * len(plan)))
        cases = [(c, g, tool, levels, a.frames, a.keep) for c in clips for g in grains]
        cases.append(({"name": "line-art-720p8", "path": art}, GRAINS[-1], tool, levels,
                      a.frames, a.keep))
        results = list(pool.map(case, cases))
    shutil.rmtree(work, ignore_errors=True)

    methods = ["ours-clean", "ours-blind", "ours-av1"] + [f"aom-{l}" for l in levels]
    # libaom at its best single level for the whole set: the least mean |sd error|.
    def mean_abs(m):
        v = [abs(r["rows"][m]["sd_err"]) for r in results
             if m in r["rows"] and "sd_err" in r["rows"][m]]
        return sum(v) / len(v) if v else float("inf")
    best = min((f"aom-{l}" for l in levels), key=mean_abs)
    print(f"libaom's best single level over the set: {best} "
          f"(mean |sd error| {100 * mean_abs(best):.1f}%)\n")
    print("| clip | grain | method | sd err | worst band (measured / all) | d hcorr | d vcorr | "
          "chroma | spread |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in results:
        for m in methods:
            row = r["rows"].get(m)
            if row is None:
                continue
            if "error" in row:
                print(f"| {r['clip']} | {r['grain']} | {m} | {row['error']} |||||| ")
                continue
            if r["truth"]["chroma_sd"] > 0.05:
                chroma = pct(row.get("chroma_err"))
            else:
                chroma = f"var {row['chroma_sd'] ** 2:.3f}"
            if r["truth"]["sd"] <= 0.05:
                sd = f"var {row['sd'] ** 2:.3f}"
            else:
                sd = pct(row.get("sd_err"))
            spread = f"{100 * row.get('est_spread', row['spread']):.1f}%"
            band = pct(row.get("band_err"))
            if row.get("band_err_all") != row.get("band_err"):
                band += " / " + pct(row.get("band_err_all"))
            print(f"| {r['clip']} | {r['grain']} | {m} | {sd} | {band} | "
                  f"{num(row.get('dh'))} | {num(row.get('dv'))} | {chroma} | {spread} |")
    # The short form: each method's worst figure over the set.
    print("\n| method | sd err | worst band | corr err | chroma err | grain-free var (luma, "
          "chroma) | spread |")
    print("|---|---|---|---|---|---|---|")
    for m in methods:
        rows = [(r, r["rows"][m]) for r in results if m in r["rows"] and "error" not in r["rows"][m]]
        if not rows:
            continue
        def worst(key):
            v = [row[key] for _, row in rows if row.get(key) is not None]
            return max(v, key=abs) if v else None
        corr = [max(abs(row["dh"]), abs(row["dv"])) for _, row in rows if "dh" in row]
        free = [(row["sd"] ** 2, row["chroma_sd"] ** 2) for r, row in rows if r["truth"]["sd"] <= 0.05]
        spread = max(row.get("est_spread", row["spread"]) for _, row in rows)
        free_text = (f"{max(f[0] for f in free):.3f}, {max(f[1] for f in free):.3f}" if free
                     else "")
        band = pct(worst("band_err_all"))
        if worst("band_err") != worst("band_err_all"):
            band += f" ({pct(worst('band_err'))} where measured)"
        print(f"| {m} | {pct(worst('sd_err'))} | {band} | "
              f"{max(corr):.3f} | {pct(worst('chroma_err'))} | {free_text} | "
              f"{100 * spread:.1f}% |")
    # The limits, blind, against the truth and against libaom's best level.
    print("\nBlind limits (grain std within 10%, correlations within 0.05, worst band within 10%"
          " where curved, chroma within 10% or variance below 0.3, closer than " + best + "):")
    failures = 0
    for r in results:
        row = r["rows"].get("ours-blind")
        if row is None:
            continue
        problems = []
        if "sd_err" in row:
            if abs(row["sd_err"]) > 0.10:
                problems.append(f"sd {pct(row['sd_err'])}")
            if max(abs(row["dh"]), abs(row["dv"])) > 0.05:
                problems.append(f"corr {row['dh']:+.3f}/{row['dv']:+.3f}")
            # Every band the clip has samples for, whether or not the estimate measured it.
            if row.get("band_err_all") is not None and abs(row["band_err_all"]) > 0.10:
                problems.append(f"band {pct(row['band_err_all'])}")
            # Closer than libaom, both through dav1d, and by the filter's own re-grain.
            aom = r["rows"][best]
            av1 = r["rows"].get("ours-av1", {})
            for label, ours in (("", row), ("through AV1 ", av1)):
                if "sd_err" in ours and abs(ours["sd_err"]) > abs(aom["sd_err"]):
                    problems.append(f"{label}sd {pct(ours['sd_err'])} not closer than {best} "
                                    f"({pct(aom['sd_err'])})")
        else:
            if row["sd"] ** 2 > 0.3:
                problems.append(f"var {row['sd'] ** 2:.3f} on a grain-free clip")
        if "chroma_err" in row:
            if abs(row["chroma_err"]) > 0.10:
                problems.append(f"chroma {pct(row['chroma_err'])}")
        elif row["chroma_sd"] ** 2 > 0.3:
            problems.append(f"chroma var {row['chroma_sd'] ** 2:.3f} where there is none")
        if row.get("est_spread", 0) > 0.05:
            problems.append(f"spread {100 * row['est_spread']:.1f}%")
        if problems:
            failures += 1
            print(f"  {r['clip']} {r['grain']}: " + "; ".join(problems))
    print(f"  {failures} of {len(results)} cases outside the limits")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"best_level": best, "results": results}, f, indent=1)


if __name__ == "__main__":
    main()
