/*
 * Turns C++ exceptions into the pending Python error: SetPythonError sorts by exception type and
 * hands a Failure to Translate, which picks the Python class.
 */
#include "python/src/Errors.h"

#include <new>
#include <stdexcept>

#include "pipeline/Failure.h"

namespace core {

namespace py = pybind11;
using pipeline::Failure;

// A null pointer does nothing; an exception other than Failure propagates to the caller.
void Translate(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Failure& f) {
    const std::string line = f.what();
    // The status only sets a default, which kGeneral keeps; kNotFound with kExitUsage still gives
    // FileNotFoundError.
    PyObject* type = f.status() == pipeline::kExitUsage ? PyExc_ValueError : PyExc_OSError;
    switch (f.kind()) {
      case pipeline::FailureKind::kNotFound: type = PyExc_FileNotFoundError; break;
      case pipeline::FailureKind::kNotAFolder: type = PyExc_NotADirectoryError; break;
      case pipeline::FailureKind::kInTheWay: type = PyExc_IsADirectoryError; break;
      case pipeline::FailureKind::kBadContent: type = PyExc_ValueError; break;
      case pipeline::FailureKind::kGeneral: break;
    }
    PyErr_SetString(type, line.c_str());
  }
}

// The Python error for an exception leaving a plain CPython entry, as pybind11 would set it.
void SetPythonError(std::exception_ptr p) {
  try {
    // Needs a non-null pointer. Specific handlers must precede std::exception, which would
    // otherwise turn std::bad_alloc into RuntimeError.
    std::rethrow_exception(p);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const Failure&) {
    Translate(std::current_exception());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    // Stops non-standard exceptions from unwinding into C code.
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception in subbandizer");
  }
}

}  // namespace core
