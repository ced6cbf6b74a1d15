/*
 * Defines the Config type and its constructor. The constructor rejects any positional argument and
 * reads only an optional input_mode keyword, which must be the str 'script' or 'template'. It
 * stores the matching mode in the embedded CompileConfig and starts the borrow counter at zero.
 * The type object is built during static initialisation, and ready_config_type must succeed before
 * the type is used.
 */
#include "python/config_object.hpp"

#include <new>

namespace ostrel::python {
namespace {

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return boundary([&]() -> PyObject* {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given > 0) {
      raise_too_many_positional("Config.__new__()", 0, given);
      return nullptr;
    }
    CompileConfig config;
    if (kwargs != nullptr) {
      PyObject* mode = nullptr;
      // A lookup error is passed on; a missing key leaves mode null and the default input mode in
      // place. Other keywords are never read.
      if (PyDict_GetItemStringRef(kwargs, "input_mode", &mode) < 0) return nullptr;
      Ref owned(mode);
      if (mode != nullptr) {
        // Length-aware comparison: "script\0" is not "script"; a str that cannot be encoded
        // compares unequal without raising.
        if (PyUnicode_Check(mode) && PyUnicode_EqualToUTF8AndSize(mode, "script", 6)) {
          config.input_mode = InputMode::ScriptMode;
        } else if (PyUnicode_Check(mode) && PyUnicode_EqualToUTF8AndSize(mode, "template", 8)) {
          config.input_mode = InputMode::TemplateMode;
        } else {
          PyErr_SetString(PyExc_ValueError, "Invalid input_mode, expected 'script' or 'template'");
          return nullptr;
        }
      }
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* object = reinterpret_cast<ConfigObject*>(self);
    object->config = config;
    // tp_alloc runs no C++ constructors, so the atomic counter is constructed in place here.
    new (&object->borrows) std::atomic<std::uint64_t>(0);
    return self;
  });
}

void config_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyTypeObject make_config_type() {
  PyTypeObject type{PyVarObject_HEAD_INIT(nullptr, 0)};
  type.tp_name = "builtins.Config";
  type.tp_basicsize = sizeof(ConfigObject);
  type.tp_dealloc = config_dealloc;
  // Without Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  type.tp_doc = "Config(**data)\n--\n\n";
  type.tp_new = config_new;
  return type;
}

}  // namespace

// Built by a function so that fields can be set one by one on a value-initialised type object.
PyTypeObject config_type = make_config_type();

bool ready_config_type() { return PyType_Ready(&config_type) == 0; }

}  // namespace ostrel::python
