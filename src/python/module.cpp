// The extension module `core`: its initialisation and its three functions.
#include "python/binding.hpp"
#include "python/config_object.hpp"

#include <array>
#include <optional>

#include "compile/compiler.hpp"
#include "diagnostic/diagnostic_code.hpp"
#include "emitter/op_code.hpp"
#include "support/memory.hpp"

namespace ostrel::python {
namespace {

PyObject* text(std::string_view value) {
  return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// The script argument as UTF-8 text, borrowed from the str object (which the caller keeps alive
// for the whole call, and which nobody can change).
std::optional<std::string_view> script_argument(PyObject* script) {
  if (!PyUnicode_Check(script)) {
    raise_not_instance(script, "str");
    note_parameter("script");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(script, &size);
  if (data == nullptr) {
    note_parameter("script");
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

// The list of five ints per diagnostic, each encoded as the list is filled: no encoded copy of
// the whole list is made first. Neighbouring records mostly repeat their lines and codes; ints
// are immutable, so one object serves every equal value in a column until the value changes (the
// list keeps it alive). A failure to encode is an internal failure, reported by the caller.
PyObject* diagnostics_list(std::string_view source, const DiagnosticList& diagnostics, PositionEncoding encoding,
                           std::optional<Failure>& failed) {
  constexpr std::size_t columns = 5;
  Ref numbers(PyList_New(static_cast<Py_ssize_t>(diagnostics.size() * columns)));
  if (!numbers || diagnostics.empty()) return numbers.release();
  auto encoder = DiagnosticEncoder::make(source, encoding);
  if (!encoder) {
    failed = std::move(encoder).failure();
    return nullptr;
  }
  std::array<PyObject*, columns> previous{};
  std::array<std::uint32_t, columns> previous_value{};
  Py_ssize_t slot = 0;
  const bool filled = diagnostics.for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
    DiagnosticEncoder::Record record;
    if (!encoder->encode(start, end, code, record)) {
      failed = encoder->take_failure();
      return false;
    }
    for (std::size_t column = 0; column < columns; ++column) {
      const std::uint32_t value = record[column];
      PyObject* number = nullptr;
      if (previous[column] != nullptr && previous_value[column] == value) {
        number = Py_NewRef(previous[column]);
      } else if (column == 2 && previous_value[0] == value) {
        number = Py_NewRef(previous[0]);  // the end line of a range on one line
      } else {
        number = PyLong_FromUnsignedLong(value);
        if (number == nullptr) return false;
      }
      previous[column] = number;
      previous_value[column] = value;
      PyList_SET_ITEM(numbers.get(), slot++, number);
    }
    return true;
  });
  return filled ? numbers.release() : nullptr;
}

PyObject* run_compile(std::string_view script, const CompileConfig& config) {
  Result<RawCompileResult> result = ostrel::compile_raw(script, config);
  if (!result) {
    raise_internal_failure(result.failure());
    return nullptr;
  }
  RawCompileResult& raw = result.value();
  Ref bytes(raw.bytes ? PyBytes_FromStringAndSize(reinterpret_cast<const char*>(raw.bytes->data()),
                                                  static_cast<Py_ssize_t>(raw.bytes->size()))
                      : Py_NewRef(Py_None));
  if (!bytes) {
    result_object_failed();
    return nullptr;
  }
  // The image is in the bytes object now: its buffer goes before the list is built.
  raw.bytes.reset();
  std::optional<Failure> failed;
  Ref numbers(diagnostics_list(script, raw.diagnostics, config.position_encoding, failed));
  if (failed) {
    raise_internal_failure(*failed);
    return nullptr;
  }
  PyObject* pair = numbers ? PyTuple_Pack(2, bytes.get(), numbers.get()) : nullptr;
  if (pair == nullptr) result_object_failed();
  return pair;
}

PyObject* compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> names{"script", "config"};
    std::array<PyObject*, 2> values{};
    if (!extract_arguments({"compile()", names}, args, nargs, kwnames, values.data())) return nullptr;
    const auto script = script_argument(values[0]);
    if (!script) return nullptr;
    if (!Py_IS_TYPE(values[1], &config_type)) {
      raise_not_instance(values[1], "Config");
      note_parameter("config");
      return nullptr;
    }
    const ConfigBorrow borrow(reinterpret_cast<ConfigObject*>(values[1]));
    if (!borrow) {
      raise_internal_failure(failure("the Config is borrowed exclusively"));
      return nullptr;
    }
    return run_compile(*script, borrow.config());
  });
}

PyObject* get_diagnostic_message(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyObject* {
    static constexpr std::array<const char*, 1> names{"code"};
    PyObject* argument = nullptr;
    if (!extract_arguments({"get_diagnostic_message()", names}, args, nargs, kwnames, &argument)) return nullptr;
    const long value = PyLong_AsLong(argument);
    if (value == -1 && PyErr_Occurred()) {
      note_parameter("code");
      return nullptr;
    }
    if (value < 0 || value > 65535) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      note_parameter("code");
      return nullptr;
    }
    const auto code = diagnostic_code_from_u16(static_cast<std::uint16_t>(value));
    if (!code) {
      PyErr_Format(PyExc_ValueError, "No diagnostic message found for code %ld", value);
      return nullptr;
    }
    Ref kind(text(diagnostic_kind(*code)));
    Ref name(kind ? text(diagnostic_name(*code)) : nullptr);
    Ref message(name ? text(diagnostic_message(*code)) : nullptr);
    PyObject* result = message ? PyTuple_Pack(3, kind.get(), name.get(), message.get()) : nullptr;
    if (result == nullptr) result_object_failed();
    return result;
  });
}

PyObject* op_codes(PyObject*, PyObject*) {
  return boundary([&]() -> PyObject* {
    Ref map(PyDict_New());
    if (!map) return nullptr;
    for (std::size_t value = 0; value < op_code_count; ++value) {
      Ref name(text(op_code_names[value]));
      Ref number(name ? PyLong_FromSize_t(value) : nullptr);
      if (!number || PyDict_SetItem(map.get(), name.get(), number.get()) < 0) return nullptr;
    }
    return map.release();
  });
}

template <class Function>
PyCFunction as_c_function(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef compile_def{"compile", as_c_function(compile), METH_FASTCALL | METH_KEYWORDS,
                        "compile(script, config)\n--\n\n"};
PyMethodDef get_diagnostic_message_def{"get_diagnostic_message", as_c_function(get_diagnostic_message),
                                       METH_FASTCALL | METH_KEYWORDS, "get_diagnostic_message(code)\n--\n\n"};
PyMethodDef op_codes_def{"op_codes", op_codes, METH_NOARGS, "op_codes()\n--\n\n"};

// Sets the attribute and appends its name to __all__, which is made on first use.
bool add_public(PyObject* module, const char* name, PyObject* value) {
  Ref owned(value);
  if (!owned || PyModule_AddObjectRef(module, name, value) < 0) return false;
  PyObject* all = nullptr;
  if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) return false;
  Ref all_owned(all);
  if (!all_owned) {
    all_owned = Ref(PyList_New(0));
    if (!all_owned || PyModule_AddObjectRef(module, "__all__", all_owned.get()) < 0) return false;
  }
  Ref name_object(PyUnicode_FromString(name));
  return name_object && PyList_Append(all_owned.get(), name_object.get()) == 0;
}

int module_exec(PyObject* module) {
  if (internal_failure_type() == nullptr || !ready_config_type()) return -1;
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef* def : {&compile_def, &get_diagnostic_message_def, &op_codes_def})
    if (!add_public(module, def->ml_name, PyCFunction_NewEx(def, nullptr, module_name.get()))) return -1;
  if (!add_public(module, "Config", Py_NewRef(reinterpret_cast<PyObject*>(&config_type)))) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "core", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace ostrel::python

PyMODINIT_FUNC PyInit_core() { return PyModuleDef_Init(&ostrel::python::module_def); }
