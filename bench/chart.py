#!/usr/bin/env python3
"""Draws the ratios of bench/compare.sh's results.csv as an SVG bar chart.

    python3 bench/chart.py results.csv > chart.svg

One group of bars per case and peer, one bar per file system, each the median
of the rounds' ratios (our throughput over the peer's); the line at 1 marks
parity; bars stop at 4.  Only the standard library is used.
"""
import csv
import html
import sys

BAR = 14
GAP = 10
LABEL_WIDTH = 330
PLOT_WIDTH = 460
LEGEND_ROW = 18
CAP = 4.0
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: chart.py results.csv")
    with open(sys.argv[1], newline="") as f:
        rows = [r for r in csv.DictReader(f) if r["ratio"]]
    if not rows:
        sys.exit("no ratios in " + sys.argv[1])
    systems = list(dict.fromkeys(r["fs"] for r in rows))
    groups = list(dict.fromkeys((r["case"], r["ours"], r["peer"]) for r in rows))
    ratio = {(r["case"], r["ours"], r["peer"], r["fs"]): float(r["ratio"]) for r in rows}
    # Bars stop at the cap, so that one large ratio does not flatten the
    # rest; the label gives the value.
    top = min(CAP, max(2.0, max(ratio.values()) * 1.05))
    scale = PLOT_WIDTH / top

    legend_height = LEGEND_ROW * len(systems) + 10
    group_height = BAR * len(systems) + GAP
    height = 40 + legend_height + group_height * len(groups) + 30
    width = LABEL_WIDTH + PLOT_WIDTH + 60
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           '<text x="10" y="20" font-size="14" font-weight="bold">'
           'Self-extractor throughput over the peer\'s (median of rounds; above 1 is faster)</text>']
    for i, fs in enumerate(systems):
        y = 34 + i * LEGEND_ROW
        out.append(f'<rect x="10" y="{y}" width="12" height="12" fill="{COLOURS[i % len(COLOURS)]}"/>')
        out.append(f'<text x="28" y="{y + 10}">{html.escape(fs)}</text>')
    y = 40 + legend_height
    plot_top = y
    for case, ours, peer in groups:
        label = f"{case}: {ours} vs {peer}"
        out.append(f'<text x="{LABEL_WIDTH - 8}" y="{y + group_height / 2}" text-anchor="end">'
                   f'{html.escape(label)}</text>')
        for i, fs in enumerate(systems):
            value = ratio.get((case, ours, peer, fs))
            if value is None:
                continue
            w = max(1.0, min(value, top) * scale)
            out.append(f'<rect x="{LABEL_WIDTH}" y="{y + i * BAR}" width="{w:.1f}" height="{BAR - 2}" '
                       f'fill="{COLOURS[i % len(COLOURS)]}"/>')
            out.append(f'<text x="{LABEL_WIDTH + w + 4:.1f}" y="{y + i * BAR + BAR - 4}" font-size="10">'
                       f'{value:.2f}</text>')
        y += group_height
    one = LABEL_WIDTH + scale
    out.append(f'<line x1="{one:.1f}" y1="{plot_top - 4}" x2="{one:.1f}" y2="{y}" stroke="black" '
               f'stroke-dasharray="4,3"/>')
    out.append(f'<text x="{one:.1f}" y="{y + 14}" text-anchor="middle">1</text>')
    out.append(f'<line x1="{LABEL_WIDTH}" y1="{plot_top - 4}" x2="{LABEL_WIDTH}" y2="{y}" stroke="black"/>')
    out.append("</svg>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
