// output_file.cpp (platform): what the files downloads write need on every system alike, made of the per-OS pieces.
#include "platform/output_file.h"

void writeFileAtomically(const FolderEntry& entry, const std::string& text) {
  const FolderEntry temporary{entry.folder, entry.name + ".new"};
  removeEntry(temporary);  // a leftover of an interrupted write
  try {
    OutputFile file = OutputFile::createNew(temporary);
    file.writeAt(text.data(), text.size(), 0);
    file.sync();
    file.close();
  } catch (...) {
    // A full disk must not leave a .new behind that nothing will read: the file is closed by now
    // (Windows removes no open file), so it goes, and the write's own failure is what is told.
    try {
      removeEntry(temporary);
    } catch (...) {
    }
    throw;
  }
  replaceEntry(temporary, entry);
}
