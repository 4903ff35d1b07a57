// fixture_site.cpp: serves the fixture courses with cpp-httplib on loopback.
#include "fixture_site.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>

#include "test_support.h"

namespace {

// Media bytes that differ per file and per position, so a mixed-up or shifted file shows.
std::string makeBytes(const std::string& seed, std::size_t size) {
  // The bytes depend on the seed and length alone, so media() can rebuild the same file each time:
  // once to serve it, again for a test to compare against.
  std::string bytes(size, '\0');
  std::uint32_t h = 2166136261u;
  // The cast to unsigned char stops bytes above 0x7f, as in Chinese track names, from being
  // sign-extended where char is signed, so a seed hashes alike on every platform.
  for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte comes from the state the previous one left, so position matters as well as the
    // seed.
    h ^= h << 13; h ^= h >> 17; h ^= h << 5;
    bytes[i] = static_cast<char>(h & 0xff);
  }
  return bytes;
}

// Works one character at a time, so the "&" of an entity just written is not escaped again. The
// single quote passes through, so attributes filled from this must use double quotes, as
// renderVideo does.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

FixtureCourse makeCourse(const std::string& id, const std::string& name, int n, const std::vector<std::string>& fields,
                         const std::vector<std::string>& tracks) {
  // Only id, name and an empty entry list are given here; media_size, playing_field and the rest
  // keep the defaults of the struct until the caller changes them.
  FixtureCourse course{id, name, {}};
  // Titles and file names count from 1 while the "mid" of a video page counts from 0: mid=0 shows
  // "第1讲" and plays "1-mp4SdUrl.mp4". An n of 0 or less gives a course without entries.
  for (int i = 1; i <= n; ++i) {
    FixtureEntry entry;
    entry.title = "第" + std::to_string(i) + "讲";
    for (const std::string& field : fields) entry.fields[field] = std::to_string(i) + "-" + field + ".mp4";
    for (const std::string& track : tracks) entry.tracks.push_back({track, std::to_string(i) + "-" + track + ".srt"});
    course.entries.push_back(entry);
  }
  return course;
}

FixtureSite::FixtureSite(int port) {
  // Created in the body, when the other members are already initialised, because the handlers
  // capture this and use the course map and the mutex. Courses are looked up per request, so they
  // can be added after the server exists.
  server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) { routes(server); }, port);
  port_ = server_->port();
}

std::vector<SeenRequest> FixtureSite::seenRequests() const {
  // Returns a copy made under the lock, since the handler may append to the list while the caller
  // reads its result.
  std::lock_guard<std::mutex> lock(seen_mutex_);
  return seen_;
}

void FixtureSite::routes(httplib::Server& server) {
  // Every request counts, answered or not, so a test can show that a run made none.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // Counted before the lock is taken, so requestCount() can briefly be ahead of the length of
    // seenRequests().
    ++requests_;
    std::lock_guard<std::mutex> lock(seen_mutex_);
    seen_.push_back({req.path, req.get_header_value("Cookie"), req.get_header_value("Referer"),
                     req.get_header_value("User-Agent"), req.get_header_value("X-Test"), req.remote_addr});
    // Unhandled passes the request on to the routes below; Handled would end it here with no page.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The id stops at "/" or "&", and the trailing ".*" accepts what a rewritten course-intro link
  // keeps after ".html": "putaojiuwenhua.html&1447983787771" still finds putaojiuwenhua.
  server.Get(R"(/special/sp/([^/&]+)\.html.*)", [this](const httplib::Request& req, httplib::Response& res) {
    auto found = courses_.find(req.matches[1]);
    if (found == courses_.end()) { res.status = 404; return; }
    res.set_content(renderList(found->second), "text/html; charset=utf-8");
  });
  // A page of the site that is no course: a topic page without a course list or course data.
  server.Get("/special/topics/index.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>专题</title></head>"
                    "<body><h1>专题</h1><p>没有课程</p></body></html>",
                    "text/html; charset=utf-8");
  });
  server.Get("/newview/movie/free", [this](const httplib::Request& req, httplib::Response& res) {
    auto found = courses_.find(req.get_param_value("pid"));
    // A "mid" that is no number (the banner's example) is the first entry.
    const std::string mid = req.get_param_value("mid");
    std::size_t entry = 0;
    // Reads leading digits only: "MF751IN70" stops at once and stays 0, "2x" gives 2. The bound is
    // tested before each multiplication, so the value never passes 10000009 and cannot overflow.
    for (char c : mid) {
      if (c < '0' || c > '9' || entry > 1000000) break;
      entry = entry * 10 + static_cast<std::size_t>(c - '0');
    }
    // Entry 0 is let through even for a course with no entries; renderVideo then writes an empty
    // list and an empty src.
    if (found == courses_.end() || (entry >= found->second.entries.size() && entry != 0)) { res.status = 404; return; }
    res.set_content(renderVideo(found->second, entry), "text/html; charset=utf-8");
  });
  server.Get(R"(/media/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string course_id = req.matches[1], file = req.matches[2];
    auto found = courses_.find(course_id);
    if (found == courses_.end() || failing_.count(course_id + "/" + file)) {
      res.status = 404;
      res.set_content("<html>not found</html>", "text/html");
      return;
    }
    const double rate = found->second.bytes_per_second;
    // Shared, because the content provider below is called after this handler has returned and
    // must still find the bytes.
    auto body = std::make_shared<std::string>(media(course_id, file));
    if (rate <= 0) {
      res.set_content(*body, "application/octet-stream");
      return;
    }
    // Paced delivery, so progress lines have time to show.
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // One twentieth of the rate goes out every 50 ms: 614400 bytes a
                               // second gives pieces of 30720, so a 3 MiB file takes 103 calls, a
                               // little over five seconds. The floor of 1 keeps rates under 20
                               // from sending empty pieces for ever, and the cap at length keeps
                               // the last piece inside the body. Each response is paced on its
                               // own, so parallel connections add up.
                               std::size_t piece = std::min<std::size_t>(length, std::max<std::size_t>(1, rate / 20));
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               // A false from write, when the client has gone, ends the transfer.
                               return sink.write(body->data() + offset, piece);
                             });
  });

}

// server_ is declared before the maps, and members are destroyed in reverse order, so without the
// explicit reset courses_ would go first.
FixtureSite::~FixtureSite() { server_.reset(); }  // stopped before the courses it reads go

// Stores a copy and replaces a course with the same id, so later changes to the caller's object do
// not reach the site.
void FixtureSite::addCourse(const FixtureCourse& course) { courses_[course.id] = course; }

// Only the HTTP route looks at this set. media() and episodeFiles() still give the bytes of a
// failing file, so a test has to leave that file out of what it expects.
void FixtureSite::failMedia(const std::string& course_id, const std::string& file) {
  failing_.insert(course_id + "/" + file);
}

// Uses the port the server reported, so it is right for a site built with port 0 too.
std::string FixtureSite::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FixtureSite::listPage(const std::string& course_id) const {
  return base() + "/special/sp/" + course_id + ".html";
}

std::string FixtureSite::pageWithoutCourse() const { return base() + "/special/topics/index.html"; }

// The entry is an index from 0, unlike the episode numbers of episodeFiles(), and is not checked
// here: one past the end gives an address that answers 404.
std::string FixtureSite::videoPage(const std::string& course_id, std::size_t entry) const {
  return base() + "/newview/movie/free?pid=" + course_id + "&mid=" + std::to_string(entry);
}

std::string FixtureSite::courseIntro(const std::string& course_id) const {
  // The id has to be the fourth piece between the upper-case "%2F" marks, which is where
  // courseListLinkFor() reads it. No route serves this path; the link is there to be rewritten to
  // the list page.
  return base() + "/newview/movie/courseintro?newurl=%2Fspecial%2Fcuvocw%2F" + course_id + ".html&1447983787771";
}

std::string FixtureSite::media(const std::string& course_id, const std::string& file) const {
  // Throws std::out_of_range for a course that was not added.
  const FixtureCourse& course = courses_.at(course_id);
  std::size_t size = course.media_size;
  // The length test comes first so that the subtraction cannot wrap for short names. Subtitle
  // files ignore media_size.
  if (file.size() > 4 && file.substr(file.size() - 4) == ".srt") {
    // A real subtitle file: numbered cues with timings.
    std::string srt;
    // Cue 2 runs from 00:00:02,000 to 00:00:03,000. The seconds are a "0" and one digit, so the
    // timings hold for at most eight cues. The file name in the text tells the tracks apart.
    for (int cue = 1; cue <= 3; ++cue)
      srt += std::to_string(cue) + "\n00:00:0" + std::to_string(cue) + ",000 --> 00:00:0" + std::to_string(cue + 1) +
             ",000\n" + file + " 字幕 " + std::to_string(cue) + "\n\n";
    return srt;
  }
  // Video-like: an MP4 "ftyp" box first, then patterned bytes.
  static const std::string ftyp("\0\0\0\x18" "ftypmp42\0\0\0\0" "mp42isom", 24);
  std::string bytes = makeBytes(course_id + "/" + file, size);
  // Overwrites instead of inserting, so the file keeps exactly media_size bytes; one shorter than
  // the 24-byte box is left as pattern only.
  if (size >= ftyp.size()) bytes.replace(0, ftyp.size(), ftyp);
  return bytes;
}

std::string FixtureSite::mediaUrl(const std::string& course_id, const std::string& file) const {
  return base() + "/media/" + course_id + "/" + file;
}

std::map<std::string, std::string> FixtureSite::episodeFiles(const std::string& course_id, const std::vector<int>& episodes,
                                                             const std::string& quality, bool numbered) const {
  static const std::map<std::string, std::string> kQualityFields = {
      {"标清", "mp4SdUrl"}, {"高清", "mp4HdUrl"}, {"超清", "mp4ShdUrl"}, {"标清（包含字幕）", "mp4ShareUrl"}};
  const FixtureCourse& course = courses_.at(course_id);
  std::map<std::string, std::string> files;
  for (int n : episodes) {
    // An episode of 0 wraps to a huge index, so at() throws for it as it does for one past the
    // end.
    const FixtureEntry& entry = course.entries.at(static_cast<std::size_t>(n - 1));
    const std::string stem =
        (numbered ? "[第" + std::to_string(n) + "集]" : std::string()) + entry.title.get<std::string>() + " - ";
    // Episode 2 of calculus in 高清 becomes "[第2集]第2讲 - 高清.mp4" with the bytes of "2-mp4HdUrl.mp4".
    // An unknown label or an absent field throws from at(), a null field from get().
    files[stem + quality + ".mp4"] = media(course_id, entry.fields.at(kQualityFields.at(quality)).get<std::string>());
    for (const FixtureTrack& track : entry.tracks) files[stem + track.name + "字幕.srt"] = media(course_id, track.file);
  }
  return files;
}

void expectFolderHolds(const std::string& folder, const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) {
    names.insert(name);
    // A missing file is passed over here because the comparison of names at the end reports it,
    // along with files that should not be there.
    if (std::filesystem::exists(folder + "/" + name)) {
      // Compared inside EXPECT_TRUE so that a mismatch names the file instead of printing its
      // whole contents.
      EXPECT_TRUE(readFile(folder + "/" + name) == bytes) << "the bytes of " << folder << "/" << name << " differ";
    }
  }
  EXPECT_EQ(filesIn(folder), names) << folder;
}

std::string FixtureSite::renderList(const FixtureCourse& course) const {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(course.name) +
                     "</title></head><body><a href=\"/elsewhere.html\">首页</a><ul>";
  // The link carries the index from 0 and shows the number from 1: the first is mid=0 with the
  // text 1.
  for (std::size_t i = 0; i < course.entries.size(); ++i)
    html += "<li class=\"u-even\"><a href=\"/newview/movie/free?pid=" + course.id + "&amp;mid=" + std::to_string(i) +
            "\">" + std::to_string(i + 1) + "</a></li>";
  return html + "</ul></body></html>";
}

namespace {

// Reading the video element's src property flips the page's list to its first entry alone.
const char* const kShrinkingList =
    "(function(){var movie=__NUXT__.state.movie,full=movie.moiveList,shrunk=false;"
    "Object.defineProperty(movie,'moiveList',{get:function(){return shrunk?full.slice(0,1):full;}});"
    "var v=document.querySelector('video'),real=Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype,'src');"
    "Object.defineProperty(v,'src',{get:function(){shrunk=true;return real.get.call(v);}});})();";

}  // namespace

std::string FixtureSite::renderVideo(const FixtureCourse& course, std::size_t entry) const {
  // The list holds every entry of the course whichever page is asked for; the entry argument only
  // chooses what the video element plays.
  nlohmann::json list = nlohmann::json::array();
  for (const FixtureEntry& e : course.entries) {
    nlohmann::json item = {{"title", e.title}};
    // Only a text with content becomes an absolute address. An empty text and null go in
    // unchanged, so a page can show both kinds of missing quality.
    for (const auto& [field, value] : e.fields)
      item[field] = value.is_string() && !value.get<std::string>().empty() ? nlohmann::json(mediaUrl(course.id, value))
                                                                           : value;
    nlohmann::json subs = nlohmann::json::array();
    for (const FixtureTrack& t : e.tracks)
      subs.push_back({{"subName", t.name}, {"subUrl", t.file.empty() ? "" : mediaUrl(course.id, t.file)}});
    item["subList"] = subs;
    list.push_back(item);
  }
  nlohmann::json state = {{"state", {{"movie", {{"moiveList", list}}}}}};
  // dump() leaves "/" unescaped, so a title can bring "</" into the script. Writing it as "<\/" is
  // the same string to JavaScript, and each replacement removes one match, so the loop ends.
  std::string script = state.dump();
  // Keep "</script>" inside a title from closing the script element.
  for (std::size_t at; (at = script.find("</")) != std::string::npos;) script.replace(at, 2, "<\\/");

  // Stays empty for an entry past the end and for a playing_field that is absent or null.
  std::string src;
  if (entry < course.entries.size()) {
    auto field = course.entries[entry].fields.find(course.playing_field);
    if (field != course.entries[entry].fields.end() && field->second.is_string())
      src = mediaUrl(course.id, field->second.get<std::string>());
  }
  // Order matters: the video element comes before the script because the shrinking-list code looks
  // it up at once, and the state is set before that code and page_script, which may use it.
  // page_script goes in unescaped.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>video</title></head><body>"
         "<div class=\"t-container\"><a class=\"t-container__linkhover\" href=\"/special/sp/" + course.id + ".html\">" +
         escapeHtml(course.name) + "</a></div><video src=\"" + escapeHtml(src) + "\" preload=\"" + course.video_preload + "\"></video>"
         "<script>window.__NUXT__ = " + script + ";" + (course.list_shrinks_after_src_read ? kShrinkingList : "") +
         course.page_script + "</script></body></html>";
}

FixtureCourse singleVideoCourse() {
  FixtureCourse single = makeCourse("single", "独立视频", 1, {"mp4SdUrl", "mp4HdUrl", "mp4ShareUrl"}, {"中文"});
  // Set to an empty text, not left out, so the field is present in the state object without an
  // address.
  single.entries[0].fields["mp4ShdUrl"] = "";
  return single;
}

void addBrokenCourse(FixtureSite& site) {
  FixtureCourse broken = makeCourse("broken", "坏课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
  for (FixtureEntry& e : broken.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
  site.addCourse(broken);
  // Only the Sd video of entry 2 fails; its merged video and its subtitle are still served.
  site.failMedia("broken", "2-mp4SdUrl.mp4");
}

void addCommonCourses(FixtureSite& site) {
  site.addCourse(makeCourse("calculus", "单变量微积分", 12));
  site.addCourse(singleVideoCourse());
}

void addDemoCourses(FixtureSite& site) {
  FixtureCourse calculus = makeCourse("singlevariablecalculus", "单变量微积分", 12);
  calculus.media_size = 256 * 1024;
  site.addCourse(calculus);

  // Plain fields offer only the merged video: the real qualities sit in the "Orign" fields.
  FixtureCourse wine = makeCourse("putaojiuwenhua", "葡萄酒文化", 4,
                                  {"mp4ShareUrl", "mp4SdUrlOrign", "mp4HdUrlOrign", "mp4ShdUrlOrign", "mp4ShareUrlOrign"},
                                  {"中文"});
  for (FixtureEntry& e : wine.entries) e.fields["mp4SdUrl"] = e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
  site.addCourse(wine);

  // Paced, so the progress lines of files in flight show.
  FixtureCourse slow = makeCourse("slowcourse", "慢速课程", 3, {"mp4SdUrl", "mp4ShareUrl"}, {"中文"});
  for (FixtureEntry& e : slow.entries) e.fields["mp4HdUrl"] = e.fields["mp4ShdUrl"] = "";
  slow.media_size = 3 * 1024 * 1024;
  slow.bytes_per_second = 600 * 1024;
  site.addCourse(slow);

  FixtureCourse single = makeCourse("MF750DHJV", "公开课", 1, {"mp4SdUrl", "mp4HdUrl", "mp4ShareUrl"}, {"中文", "英文"});
  // Changes the title alone: the media names were built by makeCourse and stay "1-mp4SdUrl.mp4"
  // and so on.
  single.entries[0].title = "导论";
  single.entries[0].fields["mp4ShdUrl"] = "";
  site.addCourse(single);
}
