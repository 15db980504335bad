#pragma once
// The one way subbandize stops early: a line naming the problem and what to do, and the exit status.
#include <stdexcept>
#include <string>

namespace pipeline {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // unreadable input, module that does not load or misbehaves, a file that cannot be written
  kExitUsage = 2,    // a bad option value or a combination of options that cannot work
};

class Failure : public std::runtime_error {
 public:
  Failure(ExitStatus status, const std::string& line) : std::runtime_error(line), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

[[noreturn]] inline void UsageError(const std::string& line) { throw Failure(kExitUsage, line); }
[[noreturn]] inline void RunError(const std::string& line) { throw Failure(kExitFailure, line); }

}  // namespace pipeline
