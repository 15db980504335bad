#pragma once
// Running a program as a test's host (ardour7-lua, a scanner) in a folder of its own, and reading what it
// prints.
#include <stdio.h>  // popen, pclose
#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <string>

namespace testsupport {

// A fresh folder under /tmp named from `prefix`; empty when none could be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Runs a shell command, each line of its standard output given to line(text) as it comes and kept in
// *log; false when it could not be started.
template <class Line>
bool ReadCommand(const std::string& command, std::string* log, Line line) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    *log += buffer;
    line(std::string(buffer));
  }
  pclose(pipe);
  return true;
}

}  // namespace testsupport
