// pack_resources.cpp: build tool that appends resource files to an executable, in the layout of package_format.h.
//
//   pack_resources EXECUTABLE ROOT [--require NAME]... NAME...
//
// Each NAME is a file or folder under ROOT; folders are walked, links are followed (so
// the driver's bytes are copied, not the link), and files are stored under their path
// relative to ROOT. A payload the executable already carries is replaced, so running the
// tool twice gives the same file. The result is written beside it and renamed over it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "package_format.h"

namespace fs = std::filesystem;
namespace pf = package_format;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return bytes.str();
}

// The program part of an executable: everything before a payload it already carries.
std::string programPart(std::string bytes) {
  if (bytes.size() < pf::kTrailerSize) return bytes;
  const auto trailer = pf::findTrailer(std::string_view(bytes).substr(bytes.size() - pf::kTrailerSize));
  if (!trailer) return bytes;
  pf::checkTrailer(*trailer, bytes.size());
  bytes.resize(bytes.size() - pf::kTrailerSize - trailer->payload_length);
  return bytes;
}

void collect(const fs::path& root, const std::string& name, std::vector<fs::path>& files) {
  const fs::path start = root / name;
  if (fs::is_regular_file(start)) {
    files.push_back(start);
  } else if (fs::is_directory(start)) {
    for (const auto& entry : fs::recursive_directory_iterator(start)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  } else {
    throw std::runtime_error("no such file or folder: " + start.string());
  }
}

void run(int argc, char** argv) {
  if (argc < 4) throw std::runtime_error("usage: pack_resources EXECUTABLE ROOT [--require NAME]... NAME...");
  const fs::path executable = argv[1];
  const fs::path root = argv[2];
  std::vector<std::string> required;
  std::vector<fs::path> paths;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--require" && i + 1 < argc) {
      required.push_back(argv[++i]);
    } else {
      collect(root, arg, paths);
    }
  }

  std::vector<std::pair<std::string, fs::path>> named;
  for (const fs::path& p : paths) named.emplace_back(p.lexically_relative(root).generic_string(), p);
  std::sort(named.begin(), named.end());  // the same inputs give the same bytes
  named.erase(std::unique(named.begin(), named.end()), named.end());
  for (const std::string& r : required) {
    if (std::none_of(named.begin(), named.end(), [&](const auto& n) { return n.first == r; })) {
      throw std::runtime_error("required resource missing: " + (root / r).string());
    }
  }

  std::string payload;
  for (const auto& [name, path] : named) {
    if (!pf::isSafeName(name)) throw std::runtime_error("resource name leaves its folder: " + name);
    const auto mode = static_cast<std::uint32_t>(fs::status(path).permissions() & fs::perms::all);
    pf::appendFile(payload, name, mode, readAll(path));
  }

  const std::string program = programPart(readAll(executable));
  const fs::path temporary = executable.string() + ".packing";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << program << payload << pf::encodeTrailer(pf::trailerFor(payload, static_cast<std::uint32_t>(named.size())));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::permissions(temporary, fs::status(executable).permissions());
  fs::rename(temporary, executable);
  std::cout << "packed " << named.size() << " resource file(s), " << payload.size() << " bytes, into "
            << executable.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc, argv);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pack_resources: " << e.what() << "\n";
    return 1;
  }
}
