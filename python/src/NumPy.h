#pragma once
// NumPy's C API for every file of the extension: one table of its functions, shared by name and filled
// once, when the extension is imported (Extension.cpp defines SBZ_NUMPY_IMPORT and calls _import_array).
// NumPy's own calls make the band arrays: at 1024-sample chunks every call's overhead counts.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL sbz_numpy_api
#ifndef SBZ_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
