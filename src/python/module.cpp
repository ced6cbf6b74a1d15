// The extension module `core`: its initialisation and its three functions.
#include "python/binding.hpp"
#include "python/config_object.hpp"

#include <mimalloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "compile/compiler.hpp"
#include "diagnostic/diagnostic_code.hpp"
#include "diagnostic/fill.hpp"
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

// A list of a known length filled front to back, each slot once. Outside free-threaded builds the
// item array is allocated unzeroed and attached to an empty list (the layout the list's own
// deallocation expects), which spares a write pass over 8 bytes per slot; the list's size counts
// only the slots filled, so a list given up halfway releases what it holds and nothing else.
class ListFiller {
 public:
  explicit ListFiller(std::size_t size) {
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) {
      PyErr_NoMemory();
      return;
    }
#ifdef Py_GIL_DISABLED
    list_ = Ref(PyList_New(static_cast<Py_ssize_t>(size)));
    if (list_) items_ = reinterpret_cast<PyListObject*>(list_.get())->ob_item;
#else
    list_ = Ref(PyList_New(0));
    if (!list_ || size == 0) return;
    items_ = static_cast<PyObject**>(PyMem_Malloc(size * sizeof(PyObject*)));
    if (items_ == nullptr) {
      PyErr_NoMemory();
      list_ = Ref();
      return;
    }
    auto* list = reinterpret_cast<PyListObject*>(list_.get());
    list->ob_item = items_;
    list->allocated = static_cast<Py_ssize_t>(size);
#endif
  }
  ListFiller(const ListFiller&) = delete;
  ListFiller& operator=(const ListFiller&) = delete;
  ~ListFiller() { settle(); }

  explicit operator bool() const noexcept { return static_cast<bool>(list_); }
  // The slots, to be filled front to back with references the list takes over.
  PyObject** slots() const noexcept { return items_; }
  // The slots before `end` are filled.
  void filled_up_to(PyObject** end) noexcept { filled_ = end - items_; }
  PyObject* release() noexcept {
    settle();
    return list_.release();
  }

 private:
  void settle() noexcept {
#ifndef Py_GIL_DISABLED
    if (list_) Py_SET_SIZE(list_.get(), filled_);
#endif
  }

  Ref list_;
  PyObject** items_ = nullptr;
  Py_ssize_t filled_ = 0;
};

#if !defined(Py_GIL_DISABLED) && !defined(Py_REF_DEBUG)
#define OSTREL_DEFERRED_REFERENCES 1
#endif

// The int objects of one result list. Small values are the interpreter's shared ones, which are
// immortal and so take no reference. A larger value equal to the last one used for its kind
// reuses that object (ints are immutable, and the list keeps it alive), as neighbouring records
// mostly repeat their lines and codes. Outside free-threaded and reference-debugging builds the
// references the list takes to such an object are counted and added to it in one step when it
// is replaced or the list is done: one write per object instead of one per slot.
class Numbers {
 public:
  // The object last used for one kind of number, with a reference of its own.
  struct Recent {
    PyObject* object = nullptr;
    std::uint32_t value = 0;
    Py_ssize_t owed = 0;  // references the list has taken and not yet added
  };

  bool ready() noexcept {
    bool immortal = true;
    for (std::size_t value = 0; value < small_.size(); ++value) {
      if ((small_[value] = PyLong_FromSize_t(value)) == nullptr) return false;
      immortal = immortal && PyUnstable_IsImmortal(small_[value]) != 0;
    }
    // Were they not immortal, every value would go through a Recent.
    small_limit_ = immortal ? static_cast<std::uint32_t>(small_.size()) : 0;
    return true;
  }
  Numbers() = default;
  Numbers(const Numbers&) = delete;
  Numbers& operator=(const Numbers&) = delete;
  ~Numbers() {
    for (PyObject* object : small_) Py_XDECREF(object);
  }

  // Values below this are small_[value], which the list may hold without a reference.
  std::uint32_t small_limit() const noexcept { return small_limit_; }
  PyObject* small(std::uint32_t value) const noexcept { return small_[value]; }

  // A reference for the list, or null with an exception set.
  PyObject* get(std::uint32_t value, Recent& recent) noexcept {
    if (value < small_limit_) return small_[value];
    return hold(value, recent) ? take(recent, 1) : nullptr;
  }
  // Makes the recent hold the value's object; false with an exception set.
  bool hold(std::uint32_t value, Recent& recent) noexcept {
    return (recent.object != nullptr && recent.value == value) || replace(value, recent);
  }
  // The held object, of which the list takes `count` references.
  static PyObject* take(Recent& recent, Py_ssize_t count) noexcept {
#ifdef OSTREL_DEFERRED_REFERENCES
    recent.owed += count;
#else
    for (; count > 0; --count) Py_INCREF(recent.object);
#endif
    return recent.object;
  }
  // Adds the references the list has taken and gives up the recent's own; due before the list
  // is released.
  static void release(Recent& recent) noexcept {
    if (recent.object == nullptr) return;
#ifdef OSTREL_DEFERRED_REFERENCES
    PyObject* object = recent.object;
    if (recent.owed > 0 && PyUnstable_IsImmortal(object) == 0) {
      // Counts from 2^31 on mean immortal (from 2^30 where pointers are 32 bits): near there the
      // interpreter's own saturating step serves.
      constexpr Py_ssize_t direct_limit = Py_ssize_t{1} << 30;
      // The recent's own reference goes in the same write (the list's keep the count above 0).
      const Py_ssize_t count = Py_REFCNT(object) + recent.owed - 1;
      if (count < direct_limit) {
        Py_SET_REFCNT(object, count);
        recent = Recent{};
        return;
      }
      for (Py_ssize_t i = 0; i < recent.owed; ++i) Py_INCREF(object);
    }
#endif
    Py_DECREF(recent.object);
    recent = Recent{};
  }

 private:
  [[gnu::noinline]] bool replace(std::uint32_t value, Recent& recent) noexcept {
    PyObject* made = value < small_limit_ ? Py_NewRef(small_[value]) : PyLong_FromUnsignedLong(value);
    if (made == nullptr) return false;
    release(recent);
    recent = Recent{made, value, 0};
    return true;
  }

  std::array<PyObject*, module_quick_columns> small_{};  // the range CPython keeps shared
  std::uint32_t small_limit_ = 0;
};

// Places the numbers of the result list into its slots as fill_diagnostics hands them on. A quick
// record's line (held by the start line's recent from when the fill names it) and the source-map
// code take their references by the slots they fill, handed to the recents before any other
// record; the columns of a quick record are small ints, which take none.
class ListSink {
 public:
  using Cursor = PyObject**;
  // The line's object, in the fill's local: the slots' stores would otherwise be taken to change
  // it, and reload it every record. The source-map code's object is read from the sink instead:
  // the loop has no register left for it, and a reload costs what a spilled local would (a Line
  // holding both had the line spilled too).
  using Line = PyObject*;

  // False with an exception set.
  bool ready(PyObject** slots) noexcept {
    quick_from_ = slots;
    if (!numbers_.ready()) return false;
    // The source-map code's recent holds that one value throughout, so its object never changes.
    if (!numbers_.hold(static_cast<std::uint32_t>(DiagnosticCode::SourceMap), recents_.source_map_code)) return false;
    code_object_ = recents_.source_map_code.object;
    return true;
  }
  // Columns below this are placed quickly.
  std::uint32_t small_limit() const noexcept { return numbers_.small_limit(); }

  // Inlined, so that the fill's line stays out of memory.
  __attribute__((always_inline)) bool line(std::uint32_t number, Line& line) noexcept {
    if (!numbers_.hold(number, recents_.start_line)) return false;
    line = recents_.start_line.object;
    return true;
  }
  __attribute__((always_inline)) Cursor quick(Cursor out, Line line, std::uint32_t start_column,
                                              std::uint32_t end_column) noexcept {
    // The item array is cold (an earlier list wrote its pages last) and the stores alone would
    // meet it one line at a time: asking a page ahead keeps many of its lines, and the next
    // page's translation, on their way.
    prefetch_ahead_for_write(out, prefetch_bytes);
    out[0] = out[2] = line;
    out[1] = numbers_.small(start_column);
    out[3] = numbers_.small(end_column);
    out[4] = code_object_;
    return out + columns;
  }
  __attribute__((always_inline)) bool full(Cursor& slot, const DiagnosticEncoder::Record& record,
                                           DiagnosticCode code) noexcept {
    const auto put_number = [&](std::uint32_t value, Numbers::Recent& kind) __attribute__((always_inline)) {
      PyObject* number = numbers_.get(value, kind);
      if (number == nullptr) return false;
      *slot++ = number;
      return true;
    };
    auto& [start_line, start_column, end_line, end_column, source_map_code, other_code] = recents_;
    // The end line of a range on one line is its start line.
    const bool put = put_number(record[0], start_line) && put_number(record[1], start_column) &&
                     put_number(record[2], record[2] == record[0] ? start_line : end_line) &&
                     put_number(record[3], end_column) &&
                     put_number(record[4], code == DiagnosticCode::SourceMap ? source_map_code : other_code);
    quick_from_ = slot;
    return put;
  }
  __attribute__((always_inline)) void settle(Cursor out) noexcept {
    const Py_ssize_t placed = (out - quick_from_) / static_cast<Py_ssize_t>(columns);
    Numbers::take(recents_.start_line, 2 * placed);
    Numbers::take(recents_.source_map_code, placed);
    quick_from_ = out;
  }

  // The slots before it are filled, once the fill is done.
  PyObject** filled() const noexcept { return quick_from_; }
  // Due before the list is released.
  void release() noexcept {
    for (Numbers::Recent* each : {&recents_.start_line, &recents_.start_column, &recents_.end_line,
                                  &recents_.end_column, &recents_.source_map_code, &recents_.other_code})
      Numbers::release(*each);
  }

  static constexpr std::size_t columns = 5;

 private:
  // How far ahead of the slots' cursor a quick record asks for the array's memory.
  static constexpr std::uintptr_t prefetch_bytes = 4096;

  Numbers numbers_;
  struct {
    Numbers::Recent start_line, start_column, end_line, end_column, source_map_code, other_code;
  } recents_;
  PyObject* code_object_ = nullptr;
  PyObject** quick_from_ = nullptr;  // the records placed quickly since the references were handed on
};

// The list of five ints per diagnostic, each encoded as the list is filled: no encoded copy of
// the whole list is made first. A failure to encode is an internal failure, reported by the caller.
PyObject* diagnostics_list(std::string_view source, const DiagnosticList& diagnostics, PositionEncoding encoding,
                           std::optional<Failure>& failed) {
  ListFiller list(diagnostics.size() * ListSink::columns);
  if (!list || diagnostics.empty()) return list.release();
  ListSink sink;
  const bool filled = sink.ready(list.slots()) &&
                      fill_diagnostics(source, diagnostics, encoding, sink.small_limit(), sink, list.slots(), failed);
  list.filled_up_to(sink.filled());
  sink.release();
  return filled ? list.release() : nullptr;
}

constexpr std::size_t release_before_list_bytes = std::size_t{4} << 20;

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
  // The pipeline's memory is free now but stays resident for reuse. A large compile hands it back
  // before the list's pages are touched, so the two do not add up at the peak; the next compile
  // of that size faults it in again (a repeat is about a sixth slower), which a small compile,
  // where that cost would dominate, does not pay.
  if (script.size() >= release_before_list_bytes) mi_collect(true);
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
