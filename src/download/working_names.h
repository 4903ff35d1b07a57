// working_names.h: how much a download adds to a file's name for its working files.
#pragma once

#include <cstddef>

// The longest ending the download adds to a file's name for its working files
// (".part.state.new"): a final name must leave this much room under the file system's limit.
constexpr std::size_t kWorkingSuffixBytes = 15;
