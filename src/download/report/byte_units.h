// byte_units.h: sizes and speeds as people read them, in 1024-based units named as such (B, KiB, MiB, GiB, TiB), and
// times left or taken (pure).
#pragma once

#include <cstdint>
#include <string>

// "0 B", "512 B", "1.50 KiB", "20.9 MiB", "512 MiB", "1.20 GiB": three figures at most past the first.
std::string formatBytes(std::uint64_t bytes);
// The same per second: "0 B/s", "512 KiB/s", "1.50 MiB/s".
std::string formatSpeed(double bytes_per_second);
// done of total in one unit where they share it: "1.50/3.00 MiB", else "512 KiB/3.00 MiB".
std::string formatBytesOf(std::uint64_t done, std::uint64_t total);
// "0:42", "12:05", "1:02:03".
std::string formatDuration(double seconds);
