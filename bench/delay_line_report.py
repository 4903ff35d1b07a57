#!/usr/bin/env python3
# delay_line_report.py: the delay-line benchmark's figures from its runs and nginx's log of each line:
# per course and tool the medians of time, connections and time to the first media request, and for
# coursedl the medians of its per-round ratios to the best peer.
import json
import os
import statistics
import sys

GOODPUT = 12500000 * 1448 / 1514  # bytes a second of payload on the 100 Mbit/s line
PORTS = ["8000", "8080", "8081"]
PEERS = ["aria2-j5-x1", "aria2-x5", "aria2-x16", "curl-seq", "curl-par5"]
CUT = (124, 137)  # timeout's statuses: the run was cut at the limit


def median(values):
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else ("%.*f" % (digits, value))


def runs_of(line_dir):
    with open(os.path.join(line_dir, "access.log"), "rb") as f:
        log = f.read()
    for row in open(os.path.join(line_dir, "results.tsv"), encoding="utf-8"):
        line, rnd, course, tool, start, end, status, whole, log_from, log_to, syn = row.rstrip("\n").split("\t")
        start, end, status = float(start), float(end), int(status)
        own, browser_media = [], []
        for entry in log[int(log_from):int(log_to)].decode("utf-8", "replace").splitlines():
            f = entry.split("\t")
            if len(f) < 10:
                continue
            request = {"at": float(f[0]) - float(f[1]), "end": float(f[0]), "conn": f[2], "port": f[4],
                       "bytes": int(f[6]), "uri": f[7]}
            if f[9] == "bench-" + tool:
                own.append(request)
            elif f[7].startswith("/media/") and "Chrome" in f[9]:
                browser_media.append(request)
        media = [r for r in own if r["uri"].startswith("/media/")]
        sent = sum(r["bytes"] for r in media)
        counts = syn.split()  # the course's port, then the SYNs to each port before and after
        port = counts[0]
        syn_before, syn_after = counts[1:4], counts[4:7]
        port_index = PORTS.index(port)
        first = min((r["at"] for r in media), default=None)
        yield {
            "line": line, "round": int(rnd), "course": course, "tool": tool, "status": status,
            "whole": whole == "yes", "cut": status in CUT, "wall": end - start,
            "first": None if first is None else first - start,
            "download": None if first is None else end - first,
            "connections": len({r["conn"] for r in media}),
            "requests": len(media),
            "sent": sent,
            "syns": int(syn_after[port_index]) - int(syn_before[port_index]) if len(syn_after) == 3 else None,
            "browser_media": len(browser_media),
            "browser_bytes": sum(r["bytes"] for r in browser_media),
        }


def main(tmp, labels):
    courses = json.load(open(os.path.join(tmp, "courses.json")))
    lines = sorted((d for d in os.listdir(tmp) if d.startswith("line-")),
                   key=lambda d: (int(d[5:].split("l")[0]), d))
    everything = []
    for d in lines:
        path = os.path.join(tmp, d)
        if not os.path.exists(os.path.join(path, "results.tsv")):
            continue
        runs = list(runs_of(path))
        everything += runs
        idle = open(os.path.join(path, "ping-idle")).read().strip()
        loaded = open(os.path.join(path, "ping-loaded")).read().strip()
        name = d[5:]
        print("\n### line %s: round trip %s ms idle, %s ms under a full line" % (name, idle or "?", loaded or "?"))
        print("\n| course | tool | runs whole | wall s | first media request s | from it to the end s | "
              "ratio to best peer (from first request) | ratio to best peer (wall) | line share | "
              "connections (log) | SYNs | requests | bytes sent / needed | browser media requests / bytes |")
        print("|" + "---|" * 14)
        for course in courses:
            of_course = [r for r in runs if r["course"] == course]
            if not of_course:
                continue
            tools = labels + [p for p in PEERS if any(r["tool"] == p for r in of_course)]
            rounds = sorted({r["round"] for r in of_course})
            for tool in tools:
                mine = [r for r in of_course if r["tool"] == tool]
                if not mine:
                    continue
                ratios, wall_ratios = [], []
                if tool in labels:
                    for rnd in rounds:
                        me = [r for r in mine if r["round"] == rnd and r["download"] is not None]
                        peers = [r for r in of_course if r["round"] == rnd and r["tool"] in PEERS and r["download"]]
                        if me and peers:
                            ratios.append(me[0]["download"] / min(p["download"] for p in peers))
                            wall_ratios.append(me[0]["wall"] / min(p["wall"] for p in peers))
                cut = any(r["cut"] for r in mine)
                download = median([r["download"] for r in mine if r["download"] is not None])
                share = None
                if download and course != "capped":
                    share = courses[course]["bytes"] / download / GOODPUT
                print("| %s | %s | %d/%d%s | %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s |" % (
                    course, tool, sum(r["whole"] for r in mine), len(mine), " (cut)" if cut else "",
                    ">=" if cut else "", fmt(median([r["wall"] for r in mine])),
                    fmt(median([r["first"] for r in mine if r["first"] is not None])),
                    fmt(download), fmt(median(ratios)), fmt(median(wall_ratios)), fmt(share),
                    fmt(median([r["connections"] for r in mine]), 0 if len(mine) % 2 else 1),
                    fmt(median([r["syns"] for r in mine if r["syns"] is not None]), 0),
                    fmt(median([r["requests"] for r in mine]), 0),
                    fmt(median([r["sent"] / courses[course]["bytes"] for r in mine]), 3),
                    fmt(median([r["browser_media"] for r in mine]), 0), fmt(median([r["browser_bytes"] for r in mine]), 0)))
    # The program's fixed cost before its first media request, per line: the browser reading the pages.
    print("\n### coursedl's fixed cost: start to its first media request (s), median of every course and round")
    print("\n| line | " + " | ".join(labels) + " | browser media bytes, " + " / ".join(labels) + " |")
    print("|" + "---|" * (len(labels) + 2))
    for d in lines:
        name = d[5:]
        firsts, browser = [], []
        for label in labels:
            mine = [r for r in everything if r["line"] == name and r["tool"] == label]
            firsts.append(fmt(median([r["first"] for r in mine if r["first"] is not None])))
            browser.append("%d" % sum(r["browser_bytes"] for r in mine))
        print("| %s | %s | %s |" % (name, " | ".join(firsts), " / ".join(browser)))
    bad = [r for r in everything if not r["whole"]]
    print("\nruns that did not bring every byte: %d of %d%s" % (
        len(bad), len(everything), "".join("\n  line %s round %d %s %s: status %d" % (
            r["line"], r["round"], r["course"], r["tool"], r["status"]) for r in bad)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
