// file_phase.h: the phases of one file's download (probe, check of a final file, ranges, finished) and the step each response's verdict leads to (pure).
#pragma once

#include "download/response_check.h"

enum class FilePhase {
  probe,             // the first request: the whole file, or the rest of what the .part holds
  check_final,       // a final file is there: asked from its last byte on, a 416 says it is whole
  check_final_head,  // the same with a HEAD, for servers whose 416 does not say the size
  ranges,            // the size is known; connections fetch ranges of it
  finished,
};

enum class FileStep {
  retry,              // a passing fault: counted, waited for, tried again
  fail,               // this file cannot be had
  skip,               // the final file is whole: nothing is fetched
  keep,               // the final file's size differs from the server's (the user changed it): kept, nothing fetched
  ask_head,           // ask again with a HEAD
  ask_whole,          // ask again for the whole file, from its first byte
  take,               // the body is the asked bytes: the ranges start where the request asked
  take_range,         // a range in flight goes on
  take_from_zero,     // the body is the whole file: the .part is emptied and written from its first byte
  take_into_new_part, // the same into a new .part, the final file kept until the rename
  already_whole,      // the .part holds every byte
  give_back,          // other connections finish first; then this one decides alone
  start_over,         // the .part is dropped and the whole file asked for again
};

struct FileTransition {
  FilePhase next = FilePhase::probe;
  FileStep step = FileStep::fail;
  bool ranges_refused = false;  // a range was answered otherwise: no more ranges for this file
  bool operator==(const FileTransition&) const = default;
};

// same_size: the response's total equals the final file's size (check phases);
// others_running: other connections of the file are working (ranges phase); replace_changed: a
// final file of another size is fetched again over it rather than kept (check phases).
FileTransition nextFileStep(FilePhase phase, Verdict verdict, bool same_size, bool others_running,
                            bool replace_changed);
