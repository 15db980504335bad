#pragma once
// The one way the pipeline stops early: a line naming the problem and what to do, the exit status the
// tool gives for it, and what kind of problem it is, so that each face can report it in its own terms
// (the Python package raises FileNotFoundError, ValueError, ... by the kind). A Failure is a value,
// thrown by any pipeline call that allocates; no call tagged [no allocation] throws one, except where it
// says so (a module that fails in Splitter::Feed).
#include <stdexcept>
#include <string>

namespace pipeline {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // unreadable input, module that does not load or misbehaves, a file that cannot be written
  kExitUsage = 2,    // a bad option value or a combination of options that cannot work
};

enum class FailureKind {
  kGeneral,
  kNotFound,     // a file or folder that is not there
  kNotAFolder,   // a path that should name a folder
  kInTheWay,     // a folder where a file is to be written
  kBadContent,   // a file that is there but holds what it should not (a damaged manifest, a band of other length)
};

class Failure : public std::runtime_error {
 public:
  Failure(ExitStatus status, const std::string& line, FailureKind kind = FailureKind::kGeneral)
      : std::runtime_error(line), status_(status), kind_(kind) {}
  ExitStatus status() const { return status_; }
  FailureKind kind() const { return kind_; }

 private:
  ExitStatus status_;
  FailureKind kind_;
};

[[noreturn]] inline void UsageError(const std::string& line) { throw Failure(kExitUsage, line); }
[[noreturn]] inline void RunError(const std::string& line, FailureKind kind = FailureKind::kGeneral) {
  throw Failure(kExitFailure, line, kind);
}

}  // namespace pipeline
