// session.h: the console dialogue of one run, from the banner to the clean-up.
#pragma once

// Runs one whole session. Returns normally after a finished run or an unrecognised
// link; throws on every failure, after the browser has been quit.
void runSession();
