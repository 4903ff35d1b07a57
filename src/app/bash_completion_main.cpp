// bash_completion_main.cpp: writes the bash completion script to the file named, for the build to package.
#include <fstream>
#include <iostream>

#include "app/bash_completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: coursedl-completion OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << bashCompletion();
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
