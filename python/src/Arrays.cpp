/*
 * Checks arrays coming from Python before their samples are read as raw doubles, and allocates the
 * arrays handed back. Samples first tries a route without conversion, then lets NumPy make an
 * array of the object and checks dtype and dimensions before changing either dtype or layout. A
 * refused channel count, dtype or shape raises ValueError with the array's name in it.
 */
#include "python/src/Arrays.h"

#include "python/src/NumPy.h"
#include <pybind11/numpy.h>

namespace core {

void CheckChannels(const std::string& name, int64_t channels) {
  if (channels > kMaxChannels)
    ValueError(name + " has " + std::to_string(channels) + " channels, more than the " + std::to_string(kMaxChannels) +
               " a sound file holds; pass (frames, channels), not (channels, frames)");
}

py::array Samples(const py::handle& x, const char* name) {
  if (PyArray_Check(x.ptr())) {
    auto* p = reinterpret_cast<PyArrayObject*>(x.ptr());
    // The same object comes back, sharing the caller's memory; a read-only array qualifies too.
    if (PyArray_TYPE(p) == NPY_DOUBLE && PyArray_ISCARRAY_RO(p) && PyArray_ISNOTSWAPPED(p) &&
        (PyArray_NDIM(p) == 1 || PyArray_NDIM(p) == 2))
      return py::reinterpret_borrow<py::array>(x);
  }
  py::array a = py::array::ensure(x);
  if (!a) ValueError(std::string(name) + " is not an array of samples; pass a NumPy array of floats");
  const char kind = a.dtype().kind();
  if (kind != 'f')
    ValueError(std::string(name) + " has dtype " + py::str(a.dtype()).cast<std::string>() +
               "; pass floating-point samples (float32 or float64, scaled to +-1)");
  if (a.ndim() < 1 || a.ndim() > 2)
    ValueError(std::string(name) + " has " + std::to_string(a.ndim()) +
               " dimensions; pass (frames,) for one channel or (frames, channels)");
  using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
  if (!Doubles::check_(a)) a = Doubles::ensure(a);
  if (!a) throw py::error_already_set();
  return a;
}

py::array NewBand(int64_t samples, int channels, bool twoD) {
  // A 1-D array uses dims[0] alone; the memory is uninitialised, so the caller must fill it.
  npy_intp dims[2] = {static_cast<npy_intp>(samples), static_cast<npy_intp>(channels)};
  PyObject* a = PyArray_SimpleNew(twoD ? 2 : 1, dims, NPY_DOUBLE);
  if (!a) throw py::error_already_set();
  return py::reinterpret_steal<py::array>(a);
}

}  // namespace core
