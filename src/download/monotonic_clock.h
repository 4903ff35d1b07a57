// monotonic_clock.h: seconds on a steady clock, with a fraction: what the progress rules, the rate cap and the download's timers read.
#pragma once

double monotonicSeconds();
