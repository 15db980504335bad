/*
 * Converts manifest values to Python objects and back by recursion, one call per nested element.
 * Going to Python, the stored JSON type picks the result; coming back, a chain of type checks
 * does, and its order decides what a value becomes.
 */
#include "python/src/Values.h"

#include "python/src/Arrays.h"

namespace core {

py::object ToPython(const pipeline::ManifestValue& v) {
  using Type = pipeline::ManifestValue::value_t;
  switch (v.type()) {
    case Type::boolean: return py::bool_(v.get<bool>());
    case Type::number_integer: return py::int_(v.get<int64_t>());
    // Kept apart from the signed case so that values above the int64 maximum survive.
    case Type::number_unsigned: return py::int_(v.get<uint64_t>());
    case Type::number_float: return py::float_(v.get<double>());
    case Type::string: return py::str(v.get<std::string>());
    case Type::array: {
      py::list l;
      for (const auto& e : v) l.append(ToPython(e));
      return std::move(l);
    }
    case Type::object: {
      py::dict d;
      for (const auto& [k, e] : v.items()) d[py::str(k)] = ToPython(e);
      return std::move(d);
    }
    default: return py::none();
  }
}

// Python's value as a manifest's; NumPy's scalars count as the numbers they are. `name` names it.
pipeline::ManifestValue FromPython(const py::handle& o, const std::string& name) {
  PyObject* p = o.ptr();
  if (o.is_none()) return nullptr;
  // Must precede the integer check: Python's bool is an int, so True would otherwise be stored as
  // 1.
  if (PyBool_Check(p)) return o.cast<bool>();
  if (PyUnicode_Check(p)) return o.cast<std::string>();
  // Covers NumPy integers through __index__. A value outside int64 makes the cast throw instead of
  // wrapping.
  if (PyIndex_Check(p) && !PyFloat_Check(p)) return o.cast<int64_t>();
  if (PyFloat_Check(p) || PyNumber_Check(p)) return o.cast<double>();
  if (PyDict_Check(p)) {
    pipeline::ManifestValue j = pipeline::ManifestValue::object();
    for (const auto& [k, v] : py::reinterpret_borrow<py::dict>(o)) {
      const std::string key = py::str(k).cast<std::string>();
      // The name grows with the depth, so an error can point at info['bands'][0].
      j[key] = FromPython(v, name + "[" + py::repr(k).cast<std::string>() + "]");
    }
    return j;
  }
  if (PyList_Check(p) || PyTuple_Check(p)) {
    pipeline::ManifestValue j = pipeline::ManifestValue::array();
    size_t i = 0;
    for (const auto& v : py::reinterpret_borrow<py::sequence>(o))
      j.push_back(FromPython(v, name + "[" + std::to_string(i++) + "]"));
    return j;
  }
  ValueError(name + " is of type " + py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>() +
             ", which a band folder's manifest cannot hold");
}

}  // namespace core
