#pragma once
// The pipeline's failures as Python's exceptions: a bad setting or value is ValueError, a missing file
// FileNotFoundError, a folder in the way IsADirectoryError, any other run failure OSError.
#include <pybind11/pybind11.h>

#include <exception>

namespace core {

// pybind11's translator for every binding made through it.
void Translate(std::exception_ptr p);

// The Python error for an exception leaving a plain CPython entry (the vectorcall methods), as pybind11
// would set it.
void SetPythonError(std::exception_ptr p);

}  // namespace core
