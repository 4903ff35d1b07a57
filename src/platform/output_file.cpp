// output_file.cpp (platform): what the files downloads write need on every system alike, made of the per-OS pieces.
#include "platform/output_file.h"

void writeFileAtomically(const FolderEntry& entry, const std::string& text) {
  // Another account's file at the name is refused before anything is written beside it.
  requireOwnEntry(entry);
  const FolderEntry temporary{entry.folder, entry.name + ".new"};
  removeEntry(temporary);  // a leftover of an interrupted write
  OutputFile file = OutputFile::createNew(temporary);
  try {
    file.writeAt(text.data(), text.size(), 0);
    file.sync();
    file.close();
    replaceEntry(temporary, entry);
  } catch (...) {
    // A write or rename that failed leaves nothing of its own behind.
    try {
      if (file.isOpen()) file.close();  // Windows removes no open file
      removeEntry(temporary);
    } catch (...) {
    }
    throw;
  }
}

void overwriteSmallFile(const FolderEntry& entry, const std::string& text) {
  // Written first, cut after: the blocks the file holds take the text, so a full disk has room for
  // it. An end left from the longer old text is cut; until then it only reads as malformed.
  OutputFile file = OutputFile::openExisting(entry);
  file.writeAt(text.data(), text.size(), 0);
  file.truncate(text.size());
  file.sync();
  file.close();
}
