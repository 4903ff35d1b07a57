#!/usr/bin/env python3
# delay_line_site.py: writes the delay-line benchmark's course site as static files for nginx: the
# list and video pages (the state object the program reads), the media, and for each course the
# peers' address list and the checksums of the files a whole download leaves.
import hashlib
import html
import json
import os
import sys

SERVER = "10.251.0.1"
PAGES_PORT = 8000   # the pages: the program's site host
MEDIA_PORT = 8080   # media as fast as the line
CAPPED_PORT = 8081  # media at 2 MiB/s a connection
MiB = 1024 * 1024

# id, name, videos, video size, subtitles per video, subtitle size, media port
COURSES = [
    ("small", "小文件课程", 40, 1 * MiB, 2, 4 * 1024, MEDIA_PORT),
    ("capped", "限速课程", 6, 8 * MiB, 2, 4 * 1024, CAPPED_PORT),
    ("big", "大文件课程", 1, 64 * MiB, 0, 0, MEDIA_PORT),
]
TRACKS = [("中文", "zh"), ("英文", "en")]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def media_bytes(name, size):
    # Random bytes (incompressible on the wire), named at the start so no two files are alike.
    head = (name + "\n").encode()
    return head + os.urandom(size - len(head))


def video_page(course_id, name, entries, playing):
    state = json.dumps({"state": {"movie": {"moiveList": entries}}}, ensure_ascii=False).replace("</", "<\\/")
    # preload="auto": the browser fetches the video by itself, as a player page has it do.
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>video</title></head><body>"
            "<div class=\"t-container\"><a class=\"t-container__linkhover\" href=\"/special/sp/%s.html\">%s</a></div>"
            "<video src=\"%s\" preload=\"auto\"></video><script>window.__NUXT__ = %s;</script></body></html>"
            % (course_id, html.escape(name), html.escape(playing), state))


def main(www):
    meta = {}
    for course_id, name, videos, size, subtitles, subtitle_size, port in COURSES:
        base = "http://%s:%d/media/%s/" % (SERVER, port, course_id)
        entries, urls, sums, total = [], [], [], 0
        for i in range(1, videos + 1):
            files = [("%d-mp4SdUrl.mp4" % i, size)]
            subs = []
            for track, code in TRACKS[:subtitles]:
                files.append(("%d-%s.srt" % (i, code), subtitle_size))
                subs.append({"subName": track, "subUrl": base + files[-1][0]})
            for file, file_size in files:
                data = media_bytes(course_id + "/" + file, file_size)
                write(os.path.join(www, "media", course_id, file), data)
                urls.append(base + file)
                sums.append(hashlib.md5(data).hexdigest())
                total += file_size
            entries.append({"title": "第%d讲" % i, "mp4SdUrl": base + files[0][0], "mp4HdUrl": "", "mp4ShdUrl": "",
                            "mp4ShareUrl": base + files[0][0], "subList": subs})
        items = "".join("<li class=\"u-even\"><a href=\"/newview/movie/free?pid=%s&amp;mid=%d\">%d</a></li>"
                        % (course_id, i, i + 1) for i in range(videos))
        write(os.path.join(www, "special", "sp", course_id + ".html"),
              ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head><body><ul>%s</ul></body></html>"
               % (html.escape(name), items)).encode())
        for i in range(videos):
            write(os.path.join(www, "pages", "%s-%d.html" % (course_id, i)),
                  video_page(course_id, name, entries, entries[i]["mp4SdUrl"]).encode())
        meta[course_id] = {"link": "http://%s:%d/special/sp/%s.html" % (SERVER, PAGES_PORT, course_id),
                           "port": port, "files": len(urls), "bytes": total}
        with open(os.path.join(www, "..", course_id + ".urls"), "w") as f:
            f.write("\n".join(urls) + "\n")
        with open(os.path.join(www, "..", course_id + ".md5"), "w") as f:
            f.write("\n".join(sorted(sums)) + "\n")
    with open(os.path.join(www, "..", "courses.json"), "w") as f:
        json.dump(meta, f)


if __name__ == "__main__":
    main(sys.argv[1])
