#!/usr/bin/env python3
"""The LAN phase's report: bench/lan/run's raw outputs (one key=value file a run) as
Markdown, every figure the median over the runs with their range (min-max) beside it.

    report.py WORK_DIR COMMAND_LINE [BEFORE_DIR] > LAN.md

BEFORE_DIR: raw outputs of an older build's runs (bench/lan/run --before), shown beside in
a short table; a run there may name its build in a line "before_host=...".
"""

import glob
import math
import os
import statistics
import sys

KIND_ORDER = ["2+1", "5+3", "20+10", "2+1/0.5", "5+3/0.5", "20+10/0.5"]
SCENARIOS = {
    "chat": "10 users chatting (a line every 1-5 s each)",
    "load": "100 users, a line a second each",
    "long": "10 users chatting in lines of 4-32 KB",
}
SEGMENTS = {
    "seg1447": "1,447 bytes",
    "seg1448": "1,448 bytes",
    "seg2896": "2,896 bytes",
    "seg1448busy": "1,448 bytes, 20 other lines in the poll",
}
CHURNS = {
    "churn": "one client comes (0.5 s) and goes (0.5 s)",
    "churnsilent": "the same, and one client that never answers",
}


def read_runs(work):
    runs = []
    for path in sorted(glob.glob(os.path.join(work, "lan-*.txt"))):
        values = {}
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    values[key] = value
        # "delay=... loss=... hosts=..." is one line of its own
        if "variant" in values:  # else still running, or cut short before its end
            runs.append(values)
    return runs


def kind_label(kind):
    delay, _, loss = kind.partition("/")
    ms, _, jitter = delay.partition("+")
    label = f"{ms}±{jitter} ms" if jitter else f"{ms} ms"
    return label + (f", {loss} % loss" if loss else "")


def kinds_of(runs):
    seen = {r.get("kind") for r in runs}
    ordered = [k for k in KIND_ORDER if k in seen]
    return ordered + sorted(k for k in seen if k and k not in ordered)


def number(run, key):
    try:
        value = float(run[key])
    except (KeyError, ValueError):
        return None
    return None if math.isnan(value) else value


def figure(runs, key, digits=0, scale=1.0):
    values = [v * scale for v in (number(r, key) for r in runs) if v is not None]
    if not values:
        return "–"
    fmt = f"{{:,.{digits}f}}"
    median = fmt.format(statistics.median(values))
    if len(values) > 1 and min(values) != max(values):
        return f"{median} ({fmt.format(min(values))}–{fmt.format(max(values))})"
    return median


def texts_table(runs, kinds, variant):
    rows = [r for r in runs if r.get("variant") == variant]
    if not rows:
        return []
    out = [
        f"### {SCENARIOS[variant]}",
        "",
        "| link | texts to clients | glued | of them held by TCP | cut | "
        "tails with no kind | cut at the host | host errors | send → last, median ms | "
        "send → last, p99 ms | least read gap, ms | round trip, ms | segments after a gap |",
        "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
    ]
    for kind in kinds:
        k = [r for r in rows if r.get("kind") == kind]
        if not k:
            continue
        out.append(
            f"| {kind_label(kind)} | {figure(k, 'to_clients_texts')} | "
            f"{figure(k, 'to_clients_glued')} | {figure(k, 'to_clients_glued_held')} | "
            f"{figure(k, 'to_clients_cut')} | {figure(k, 'to_clients_tails_no_kind')} | "
            f"{figure(k, 'to_host_cut')} | {figure(k, 'host_errors')} | "
            f"{figure(k, 'send_to_last_ms_median')} | {figure(k, 'send_to_last_ms_p99')} | "
            f"{figure(k, 'read_gap_ms_min', 2)} | {figure(k, 'rtt_ms_median', 1)} | "
            f"{figure(k, 'to_clients_gaps_filled')} |"
        )
    out.append("")
    return out


def segments_table(runs, kinds):
    rows = [r for r in runs if r.get("variant") in SEGMENTS]
    if not rows:
        return []
    out = [
        "### A line of one or two whole segments, another user's line 50 ms later",
        "",
        "| link | first line | pairs | next line glued at every receiver | "
        "at some receiver | receivers glued / all | cut |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: |",
    ]
    for kind in kinds:
        for variant, label in SEGMENTS.items():
            k = [r for r in rows if r.get("kind") == kind and r.get("variant") == variant]
            if not k:
                continue
            out.append(
                f"| {kind_label(kind)} | {label} | {figure(k, 'pairs')} | "
                f"{figure(k, 'pairs_next_glued_everywhere')} | "
                f"{figure(k, 'pairs_next_glued_somewhere')} | "
                f"{figure(k, 'pairs_receivers_next_glued')} / {figure(k, 'pairs_receivers')} | "
                f"{figure(k, 'to_clients_cut')} |"
            )
    out.append("")
    return out


def churn_table(runs, kinds):
    rows = [r for r in runs if r.get("variant") in CHURNS]
    if not rows:
        return []
    out = [
        "### A change in the set of clients every poll",
        "",
        "For each change (the flapper connecting or closing), the time until every other "
        "client held a list with everyone then in the chat (the host sends a list only to a "
        "client whose last one differs, so the list a client got before the flapper came is "
        "current again once it has gone); \"never\" counts the changes no client caught up "
        "with before the end. The longest time stale is any client's longest time holding "
        "a list with the wrong users, over the churn.",
        "",
        "| link | churn | changes | never shown | until shown, median s | "
        "until shown, max s | longest stale, s | lists per client | "
        "after the last change, s |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
    ]
    for kind in kinds:
        for variant, label in CHURNS.items():
            k = [r for r in rows if r.get("kind") == kind and r.get("variant") == variant]
            if not k:
                continue
            out.append(
                f"| {kind_label(kind)} | {label} | {figure(k, 'churn_changes')} | "
                f"{figure(k, 'churn_unserved')} | {figure(k, 'churn_wait_s_median', 2)} | "
                f"{figure(k, 'churn_wait_s_max', 2)} | "
                f"{figure(k, 'churn_longest_stale_s', 1)} | "
                f"{figure(k, 'churn_lists_per_client_median')} | "
                f"{figure(k, 'churn_after_last_change_s', 2)} |"
            )
    out.append("")
    return out


def targets_table(runs, kinds):
    def all_zero(variants, keys, kind_filter):
        k = [
            r
            for r in runs
            if r.get("variant") in variants and kind_filter(r.get("kind", ""))
        ]
        if not k:
            return None
        return all(number(r, key) == 0 for r in k for key in keys)

    def verdict(ok):
        return "–" if ok is None else ("met" if ok else "**missed**")

    no_loss = lambda kind: "/" not in kind
    rows = [
        (
            f"0 glued, 0 cut, links without loss: {what}",
            verdict(
                all_zero(
                    [variant],
                    ["to_clients_glued", "to_clients_cut", "to_host_cut"],
                    no_loss,
                )
            ),
        )
        for variant, what in (
            ("chat", "10 users"),
            ("load", "100 users"),
            ("long", "4-32 KB lines"),
        )
    ] + [
        (
            "0.5 % loss, 2±1 ms: no line cut by a retransmission",
            verdict(
                all_zero(
                    ["chat", "load", "long"],
                    ["to_clients_cut_held", "to_host_cut_held"],
                    lambda kind: kind.startswith("2+1/"),
                )
            ),
        ),
        (
            "0.5 % loss: glued only where TCP held texts back",
            verdict(
                all(
                    number(r, "to_clients_glued") == number(r, "to_clients_glued_held")
                    for r in runs
                    if "/" in r.get("kind", "") and r.get("variant") in SCENARIOS
                )
                if any("/" in r.get("kind", "") for r in runs)
                else None
            ),
        ),
        (
            "a change every poll: every client has the current list within 3 s",
            verdict(
                (
                    lambda k: all(
                        number(r, "churn_unserved") == 0
                        and (number(r, "churn_wait_s_max") or 0) <= 3
                        for r in k
                    )
                    if k
                    else None
                )([r for r in runs if r.get("variant") in CHURNS])
            ),
        ),
        (
            "a line of 1,448 or 2,896 bytes: the next line whole, 15 of 15; links without loss",
            verdict(
                (
                    lambda k: all(number(r, "pairs_next_glued_somewhere") == 0 for r in k)
                    if k
                    else None
                )(
                    [
                        r
                        for r in runs
                        if r.get("variant") in ("seg1448", "seg2896", "seg1448busy")
                        and no_loss(r.get("kind", ""))
                    ]
                )
            ),
        ),
        (
            "the same with 0.5 % loss: glued only where TCP held texts back",
            verdict(
                (
                    lambda k: all(
                        number(r, "to_clients_glued") == number(r, "to_clients_glued_held")
                        for r in k
                    )
                    if k
                    else None
                )(
                    [
                        r
                        for r in runs
                        if r.get("variant") in ("seg1448", "seg2896")
                        and not no_loss(r.get("kind", ""))
                    ]
                )
            ),
        ),
    ]
    out = ["## Targets", "", "| target | |", "| --- | --- |"]
    out += [f"| {t} | {v} |" for t, v in rows]
    out.append("")
    return out


def before_table(runs, before, kinds):
    """The headline figures of an older build beside this one's, where both ran."""
    out = [
        "## Before and after",
        "",
        "Medians (range) of the runs in each; \"before\" is the build named beside it "
        "(`--before`), judged as its own reader split texts.",
        "",
        "| scenario | link | glued, before | glued, after | cut, before | cut, after | "
        "before's build |",
        "| --- | --- | ---: | ---: | ---: | ---: | --- |",
    ]
    names = dict(SCENARIOS, **SEGMENTS, **CHURNS)
    for variant, label in names.items():
        churn = variant in CHURNS
        pairs = variant in SEGMENTS
        for kind in kinds + [k for k in kinds_of(before) if k not in kinds]:
            a = [r for r in runs if r.get("variant") == variant and r.get("kind") == kind]
            b = [r for r in before if r.get("variant") == variant and r.get("kind") == kind]
            if not a or not b:
                continue
            if churn:
                # Changes no list showed, and the longest wait for one that did.
                glued = ("churn_unserved", 0)
                cut = ("churn_wait_s_max", 2)
            elif pairs:
                # Pairs whose next line was glued at some receiver.
                glued = ("pairs_next_glued_somewhere", 0)
                cut = ("to_clients_cut", 0)
            else:
                glued = ("to_clients_glued", 0)
                cut = ("to_clients_cut", 0)
            built = sorted({r.get("before_host", "") for r in b} - {""})
            out.append(
                f"| {label} | {kind_label(kind)} | {figure(b, *glued)} | {figure(a, *glued)} | "
                f"{figure(b, *cut)} | {figure(a, *cut)} | {', '.join(built) or '–'} |"
            )
    out += [
        "",
        "For pairs, \"glued\" counts the pairs (of 15) whose next line was glued at some "
        "receiver; for churn, the changes no list showed, and \"cut\" the longest wait "
        "in seconds until every client held the list.",
        "",
    ]
    return out


def runs_said(runs):
    """How many runs each scenario had: "3 runs", or "3 runs (churn 1)" when some differ."""
    counts = {}
    for r in runs:
        counts.setdefault(r.get("variant"), set()).add(r.get("run"))
    per = {v: len(rs) for v, rs in counts.items()}
    if not per:
        return "no runs"
    most = max(set(per.values()), key=list(per.values()).count)
    others = ", ".join(f"{v} {n}" for v, n in sorted(per.items()) if n != most)
    said = f"{most} run{'s' if most != 1 else ''}"
    return f"{said} ({others})" if others else said


def main():
    work, command_line = sys.argv[1], sys.argv[2]
    before = read_runs(sys.argv[3]) if len(sys.argv) > 3 else []
    meta = {}
    meta_path = os.path.join(work, "meta")
    if os.path.exists(meta_path):
        with open(meta_path, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                meta[key] = value
    runs = read_runs(work)
    kinds = kinds_of(runs)
    broken = [r for r in runs if r.get("status", "0") != "0"]
    out = [
        "# On a LAN",
        "",
        f"Written by `{meta.get('command', command_line)}` at commit {meta.get('commit', '?')}, "
        f"{meta.get('date', '?')}, on {meta.get('cores', '?')} cores "
        f"(load average {meta.get('load', '?')} at the start), {runs_said(runs)} "
        "of each scenario on each link; every figure is the median over the runs, "
        "their range beside it. How it is measured: bench/README.md, \"On a LAN\".",
        "",
    ]
    if meta.get("host") and not meta["host"].endswith("/bench/bench_host"):
        out += [f"The host was `{meta['host']}` (`--host-bin`), not the build's.", ""]
    if meta.get("reader", "link") == "fixed":
        rule = ("a text ends after 1.5 ms of quiet, or 20 ms when it ends on a full segment: "
                "the reader of builds before the link's figures, `--reader fixed`")
    else:
        rule = ("a text ends after 1.5 ms of quiet, or when it ends on a full segment, or a "
                "loss broke a text of several segments, after a round trip and four deviations "
                "past the longer of a round trip and the time-out, 20 to 250 ms, as the "
                "receiving socket reckons them")
    out += [
        "A link of D±J ms is wirefilter's delay on each host's link, both ways: from the "
        "host to a client a text crosses two, 2D±2J ms. Texts are judged on the wire at "
        "each receiver's interface, split as the program's reader splits them "
        f"({rule}).",
        "",
    ]
    if any(r.get("link_clean_host") == "1" for r in runs):
        out += [
            "**The chat host's own link had no delay** (`--clean-host`): a text from the host "
            "to a client crossed one filter, D±J ms.",
            "",
        ]
    if broken:
        out += [f"**{len(broken)} run(s) broke** (status not 0): their figures are left in.", ""]
    out += targets_table(runs, kinds)
    out += ["## Texts", ""]
    for variant in SCENARIOS:
        out += texts_table(runs, kinds, variant)
    out += segments_table(runs, kinds)
    out += churn_table(runs, kinds)
    if before:
        out += before_table(runs, before, kinds)
    print("\n".join(out))


if __name__ == "__main__":
    main()
