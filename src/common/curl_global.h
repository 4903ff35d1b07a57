// curl_global.h: libcurl's process-wide set-up, done once whichever thread needs it first.
#pragma once

void initCurlOnce();
