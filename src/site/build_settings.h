// build_settings.h: the values fixed when the program is built (the site host).
#pragma once

#include <string>

// Host of the course site, e.g. "course.example" or "127.0.0.1:47613".
const std::string& siteHost();
