// fixture_site.h: a small course site on 127.0.0.1: course list pages, video pages with their
// state object, and the media files they point at. Courses are described as data.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}
class LoopbackServer;

struct FixtureTrack {
  std::string name;
  std::string file;  // served at /media/<course>/<file>; "" leaves subUrl as the empty text
};

struct FixtureEntry {
  nlohmann::json title = "";
  // Address fields by name ("mp4SdUrl", "mp4HdUrlOrign", ...): a text is a media file
  // under /media/<course>/ (made absolute), "" stays empty, null stays null; absent
  // fields are left out of the state object.
  std::map<std::string, nlohmann::json> fields;
  std::vector<FixtureTrack> tracks;
};

struct FixtureCourse {
  std::string id;    // list page /special/sp/<id>.html, video pages ?pid=<id>&mid=<i>
  std::string name;  // shown in the "t-container__linkhover" element
  std::vector<FixtureEntry> entries;
  std::string playing_field = "mp4SdUrl";  // the field the video element of each page plays
  std::size_t media_size = 4096;           // bytes of each generated media file
  double bytes_per_second = 0;             // 0: as fast as possible
  // The video element's preload: "auto" has the browser fetch the video as a player page would.
  std::string video_preload = "none";
  // A hostile page: once the player's address has been read, the list holds only its first entry.
  bool list_shrinks_after_src_read = false;
  // A hostile page: script the video page runs after setting its state object (window.__NUXT__).
  std::string page_script;
};

// A course of n entries titled "第i讲" that sets the given plain fields to media files
// ("<i>-<field>.mp4") and the given tracks to .srt files.
FixtureCourse makeCourse(const std::string& id, const std::string& name, int n,
                         const std::vector<std::string>& fields = {"mp4SdUrl", "mp4HdUrl", "mp4ShdUrl", "mp4ShareUrl"},
                         const std::vector<std::string>& tracks = {"中文", "英文"});

// What a request to the site carried of what a logged-in browser sends.
struct SeenRequest {
  std::string path;
  std::string cookie, referer, user_agent, x_test;  // "" where the header was not sent
  std::string from;  // the address it came from: a proxy's own outgoing one shows what it carried
};

class FixtureSite {
 public:
  explicit FixtureSite(int port = 0);  // 0: a free port
  ~FixtureSite();

  void addCourse(const FixtureCourse& course);
  // Answers 404 (with a body) for this media file of a course.
  void failMedia(const std::string& course_id, const std::string& file);

  int port() const { return port_; }
  // Requests received so far, of any path.
  int requestCount() const { return requests_; }
  // Every request so far, in order of arrival.
  std::vector<SeenRequest> seenRequests() const;
  std::string base() const;  // "http://127.0.0.1:<port>"
  std::string listPage(const std::string& course_id) const;  // a 404 for a course it does not hold
  std::string pageWithoutCourse() const;                    // a page of the site that holds no course
  std::string videoPage(const std::string& course_id, std::size_t entry) const;
  std::string courseIntro(const std::string& course_id) const;
  // The bytes served for a media file.
  std::string media(const std::string& course_id, const std::string& file) const;
  // An address of a course's media file as it appears in the state object.
  std::string mediaUrl(const std::string& course_id, const std::string& file) const;
  // The files the given episodes (numbered from 1) of a course leave, by name, with the bytes served
  // for them: the video in the quality named by its label (标清, 高清, 超清 or 标清（包含字幕）) and
  // each subtitle track. A course's folder names them "[第n集]title - ..."; a video page's own
  // video, saved in the working folder, "title - ..." (numbered false). Titles are taken as they
  // stand, so only for courses whose titles need no making safe.
  std::map<std::string, std::string> episodeFiles(const std::string& course_id, const std::vector<int>& episodes,
                                                  const std::string& quality, bool numbered = true) const;

 private:
  std::string renderList(const FixtureCourse& course) const;
  std::string renderVideo(const FixtureCourse& course, std::size_t entry) const;

  void routes(httplib::Server& server);

  std::unique_ptr<LoopbackServer> server_;
  int port_ = 0;
  std::map<std::string, FixtureCourse> courses_;
  std::set<std::string> failing_;  // "<course>/<file>"
  std::atomic<int> requests_{0};
  mutable std::mutex seen_mutex_;
  std::vector<SeenRequest> seen_;
};

// Checks that a folder holds these files, and nothing else, byte for byte.
void expectFolderHolds(const std::string& folder, const std::map<std::string, std::string>& files);

// "single" (独立视频): one entry in Sd, Hd and Share (Shd empty), one track.
FixtureCourse singleVideoCourse();
// "broken" (坏课程): three entries in Sd and Share, one track; entry 2's video answers 404.
void addBrokenCourse(FixtureSite& site);

// The courses most whole-program runs use: "calculus" (单变量微积分, 12 entries in every quality,
// two tracks) and "single" (独立视频, one entry without Shd, one track).
void addCommonCourses(FixtureSite& site);

// The courses the offline demo and the README's examples use, at the addresses the banner's example
// links name: singlevariablecalculus (单变量微积分, 12 entries), putaojiuwenhua (葡萄酒文化, the
// course-intro link's, only the merged video in its plain fields), slowcourse (慢速课程, paced) and
// MF750DHJV (公开课, one video page).
void addDemoCourses(FixtureSite& site);
