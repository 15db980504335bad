#pragma once
// How the extension's objects meet Python's threads: the GIL released around the processing, and one
// thread at a time inside an object.
#include <Python.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace core {

// The GIL given away for a scope, with CPython's two calls alone (pybind11's guard also looks up its
// own thread state, a noticeable part of a short call).
class ThreadsAllowed {
 public:
  ThreadsAllowed() : state_(PyEval_SaveThread()) {}
  ~ThreadsAllowed() { PyEval_RestoreThread(state_); }
  ThreadsAllowed(const ThreadsAllowed&) = delete;
  ThreadsAllowed& operator=(const ThreadsAllowed&) = delete;

 private:
  PyThreadState* state_;
};

// Exclusive use by one thread; a second one is refused rather than left to corrupt the stream.
class Exclusive {
 public:
  explicit Exclusive(std::atomic<bool>& busy, const char* what) : busy_(busy) {
    if (busy_.exchange(true))
      throw std::runtime_error(std::string("this ") + what +
                               " is in use by another thread; give every thread its own instance");
  }
  ~Exclusive() { busy_ = false; }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  std::atomic<bool>& busy_;
};

}  // namespace core
