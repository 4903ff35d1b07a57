// file_phase.cpp: the transition over (phase, verdict) of one file's download.
#include "download/file_phase.h"

FileTransition nextFileStep(FilePhase phase, Verdict verdict, bool same_size, bool others_running,
                            bool replace_changed) {
  if (verdict == Verdict::retry) return {phase, FileStep::retry};
  if (verdict == Verdict::fail) return {phase, FileStep::fail};
  switch (phase) {
    case FilePhase::check_final_head:
      if (verdict == Verdict::take && same_size) return {FilePhase::finished, FileStep::skip};
      if (verdict == Verdict::take && !replace_changed) return {FilePhase::finished, FileStep::keep};
      return {FilePhase::probe, FileStep::ask_whole};
    case FilePhase::check_final:
      // A 416 that does not say the size (some servers): a HEAD asks for it without the body.
      if (verdict == Verdict::start_over) return {FilePhase::check_final_head, FileStep::ask_head};
      if (verdict == Verdict::already_whole || (verdict == Verdict::take_from_zero && same_size))
        return {FilePhase::finished, FileStep::skip};
      // Another size: only the user makes a final file one (it was whole when renamed), so theirs stays.
      if ((verdict == Verdict::take || verdict == Verdict::take_from_zero) && !replace_changed)
        return {FilePhase::finished, FileStep::keep};
      if (verdict == Verdict::take_from_zero) return {FilePhase::ranges, FileStep::take_into_new_part};
      // The server's is longer: the file is fetched again in full.
      return {FilePhase::probe, FileStep::ask_whole};
    case FilePhase::probe:
      switch (verdict) {
        case Verdict::take:
          return {FilePhase::ranges, FileStep::take};
        case Verdict::take_from_zero:
          // Never append a whole body to what the .part holds.
          return {FilePhase::ranges, FileStep::take_from_zero};
        case Verdict::already_whole:
          return {FilePhase::finished, FileStep::already_whole};
        default:
          return {FilePhase::probe, FileStep::start_over};
      }
    case FilePhase::ranges:
      if (verdict == Verdict::take) return {FilePhase::ranges, FileStep::take_range};
      if (others_running) return {FilePhase::ranges, FileStep::give_back, true};
      if (verdict == Verdict::take_from_zero) return {FilePhase::ranges, FileStep::take_from_zero, true};
      return {FilePhase::probe, FileStep::start_over, true};
    case FilePhase::finished:
      break;
  }
  return {phase, FileStep::fail};
}
