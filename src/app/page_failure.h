// page_failure.h: a link that failed, told in the user's terms: what happened to its page, what
// to do, the link, and the browser's own words last (pure).
#pragma once

#include <exception>
#include <string>

// The message for a link whose run failed. A failure of the browser on the link's pages says what
// it means: the page is missing or refused (its HTTP status), holds no course (no course list or
// no course data on it), the site or the proxy cannot be reached. Any other failure keeps its own
// message, with the link added when it does not name it.
// proxy: --proxy's address, named when it cannot be reached ("": the proxy variables').
std::string linkFailureMessage(const std::exception& failure, const std::string& link, const std::string& proxy = "");
