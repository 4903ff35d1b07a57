// bash_completion.cpp: the completion script's cases, one per kind of value, from the option table.
#include "app/bash_completion.h"

#include <vector>

#include "app/option_table.h"

namespace {

// Replies one a line (a file name may hold blanks), read by mapfile: an unquoted $(...) would also
// expand a reply that looks like a pattern (a file named "x*") into the names it matches.
const char* const kFileNames = "compopt -o filenames 2>/dev/null\nmapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
const char* const kFolderNames = "compopt -o filenames 2>/dev/null\nmapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n";

// lines, each set in by blanks.
std::string indented(const std::string& lines, std::size_t blanks) {
  std::string text;
  std::size_t start = 0;
  for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
    text += std::string(blanks, ' ') + lines.substr(start, end + 1 - start);
  return text;
}

bool takesValue(const OptionRow& row) {
  return (row.kind == OptionKind::value || row.kind == OptionKind::values) && !isPositional(row);
}

// "-o|--output": the names a case matches.
std::string casePattern(const std::vector<const OptionRow*>& rows) {
  std::string pattern;
  for (const OptionRow* row : rows)
    for (const std::string& name : optionNames(*row)) pattern += (pattern.empty() ? "" : "|") + name;
  return pattern;
}

std::vector<const OptionRow*> valueRows(Completion completion) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& row : optionTable())
    if (takesValue(row) && row.completion == completion) rows.push_back(&row);
  return rows;
}

// The reply for a word where a link goes: what the links' row completes.
std::string linkReply() {
  for (const OptionRow& row : optionTable())
    if (isPositional(row) && row.completion == Completion::files) return indented(kFileNames, 8);
  return indented("COMPREPLY=()\n", 8);
}

std::string valueCases() {
  std::string cases;
  const std::pair<Completion, std::string> named[] = {
      {Completion::files, indented(std::string(kFileNames) + "return ;;\n", 6)},
      {Completion::folders, indented(std::string(kFolderNames) + "return ;;\n", 6)},
  };
  for (const auto& [completion, reply] : named)
    if (const std::vector<const OptionRow*> rows = valueRows(completion); !rows.empty())
      cases += "    " + casePattern(rows) + ")\n" + reply;
  for (const OptionRow* row : valueRows(Completion::words)) {
    std::string words;
    for (const std::string& word : row->words) words += (words.empty() ? "" : " ") + word;
    cases += "    " + casePattern({row}) + ") words=\"" + words + "\" ;;\n";
  }
  if (const std::vector<const OptionRow*> rows = valueRows(Completion::nothing); !rows.empty())
    cases += "    " + casePattern(rows) + ") COMPREPLY=(); return ;;\n";
  return cases;
}

// Every option's names, in lines of about a hundred columns.
std::string allNames() {
  std::string names, line;
  for (const OptionRow& row : optionTable()) {
    if (isPositional(row)) continue;
    for (const std::string& name : optionNames(row)) {
      if (line.size() + name.size() > 90) {
        names += line + "\n        ";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + name;
    }
  }
  return names + line;
}

}  // namespace

std::string bashCompletion() {
  return "# coursedl's bash completion, made from its option table by the build; installed as\n"
         "# /usr/share/bash-completion/completions/coursedl.\n"
         "\n"
         "_coursedl() {\n"
         "  # Replies one a line (a file name may hold blanks), read by mapfile: an unquoted $(...) would\n"
         "  # also expand a reply that looks like a pattern (a file named \"x*\") into the names it matches.\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\"\n"
         "  [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  # \"--opt=value\": bash breaks the word at \"=\", so the option is the word before it.\n"
         "  if [ \"$cur\" = \"=\" ]; then\n"
         "    cur=\"\"\n"
         "  elif [ \"$prev\" = \"=\" ] && [ \"$COMP_CWORD\" -gt 1 ]; then\n"
         "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  local words=\"\"\n"
         "  case $prev in\n" +
         valueCases() +
         "    *)\n"
         "      if [[ $cur != -* ]]; then\n"
         "        # A link, or a batch file given alone (as one dropped on the program).\n" +
         linkReply() +
         "        return\n"
         "      fi\n"
         "      words=\"" + allNames() + "\" ;;\n"
         "  esac\n"
         "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
         "}\n"
         "complete -F _coursedl coursedl\n";
}
