// output_file.cpp (platform): what the files downloads write need on every system alike, made of the per-OS pieces.
#include "platform/output_file.h"

void writeFileAtomically(const FolderEntry& entry, const std::string& text) {
  const FolderEntry temporary{entry.folder, entry.name + ".new"};
  removeEntry(temporary);  // a leftover of an interrupted write
  OutputFile file = OutputFile::createNew(temporary);
  file.writeAt(text.data(), text.size(), 0);
  file.close();
  replaceEntry(temporary, entry);
}
