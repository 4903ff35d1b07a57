// held_requests.h: which of the page's requests the browser holds for the session (the Fetch domain),
// and what becomes of each: media refused, so no video byte crosses the user's line for the page.
#pragma once

#include "browser/devtools.h"

// What the session holds, by the proxy it goes through.
enum class Holding {
  media,                   // the page's media only, to refuse them
  every_request_and_login, // an http proxy that wants a login: every request, and the login it asks for
  every_request_made_here, // a SOCKS5 proxy that wants a login: every request, made by the session itself
};
Holding holdingFor(bool proxy_login, bool made_here);

// Fetch.enable for that holding.
devtools::Call holdRequests(Holding holding);

enum class HeldAnswer {
  let_through,  // continued as the page sent it
  refuse,       // failed as blocked: a media file the page would fetch for nothing
  make_here,    // made by the session through the proxy, and fulfilled with its answer
};
HeldAnswer answerFor(const devtools::HeldRequest& held, Holding holding);

// A media file by its address alone: its path ends in a video, audio, playlist or subtitle extension.
bool isMediaAddress(const std::string& url);
