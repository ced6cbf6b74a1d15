/*
 * Turns a fastcall argument vector into one borrowed reference per named parameter, and raises
 * TypeError when there are too many positional arguments, an unknown or repeated keyword, or a
 * missing parameter. The other helpers shape exceptions on their way out of an entry point.
 * note_parameter adds a note to the exception already set, and raise_not_instance builds a
 * type-mismatch error. raise_internal_failure logs a Failure to standard error and raises it as
 * the internal-failure class, which is made on first use, or raises MemoryError instead.
 */
#include "python/binding.hpp"

#include <atomic>
#include <cstdio>
#include "support/memory.hpp"

namespace ostrel::python {
namespace {

// Linear scan that returns the index of the parameter whose name equals the keyword, or -1 when
// none does, so the caller can report it as unexpected.
Py_ssize_t find_parameter(const Parameters& parameters, PyObject* keyword) {
  for (std::size_t i = 0; i < parameters.names.size(); ++i)
    // Keyword names made at run time are not interned: compare by value.
    if (PyUnicode_EqualToUTF8(keyword, parameters.names[i])) return static_cast<Py_ssize_t>(i);
  return -1;
}

void raise_missing(const Parameters& parameters, PyObject* const* out) {
  Text names;
  std::size_t missing = 0;
  std::size_t total = 0;
  // Counts the gaps first so the loop below knows which one is last: with three missing, the names
  // join as 'a', 'b' and 'c'.
  for (std::size_t i = 0; i < parameters.names.size(); ++i) total += out[i] == nullptr;
  for (std::size_t i = 0; i < parameters.names.size(); ++i) {
    if (out[i] != nullptr) continue;
    if (missing > 0) names += missing + 1 == total ? " and " : ", ";
    names += '\'';
    names += parameters.names[i];
    names += '\'';
    ++missing;
  }
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", parameters.function, missing,
               missing == 1 ? "argument" : "arguments", names.c_str());
}

}  // namespace

void raise_too_many_positional(const char* function, Py_ssize_t maximum, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given", function, maximum, given,
               given == 1 ? "was" : "were");
}

bool extract_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** out) {
  const auto count = static_cast<Py_ssize_t>(parameters.names.size());
  // Every slot starts null, so a null slot later means no value arrived, and a keyword that lands
  // on a non-null slot is a duplicate.
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = nullptr;
  if (nargs > count) {
    raise_too_many_positional(parameters.function, count, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const Py_ssize_t index = find_parameter(parameters, keyword);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", parameters.function, keyword);
      return false;
    }
    if (out[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", parameters.function,
                   parameters.names[index]);
      return false;
    }
    // Keyword values follow the positional ones in args, in kwnames order, hence the offset by
    // nargs.
    out[index] = args[nargs + k];
  }
  // Stops at the first gap; raise_missing then names every gap in one message.
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (out[i] == nullptr) {
      raise_missing(parameters, out);
      return false;
    }
  }
  return true;
}

void note_parameter(const char* parameter) {
  // Takes the exception out of the error indicator so a method can be called on it; with none set
  // there is nothing to annotate.
  PyObject* exception = PyErr_GetRaisedException();
  if (exception == nullptr) return;
  PyObject* added = PyObject_CallMethod(exception, "add_note", "s",
                                        (Text("while processing '") + parameter + "'").c_str());
  // A note that cannot be attached must not replace the error it was meant for.
  if (added == nullptr) PyErr_Clear();
  Py_XDECREF(added);
  PyErr_SetRaisedException(exception);
}

void raise_not_instance(PyObject* object, const char* expected) {
  if (object == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  // When the qualified name cannot be made, that error stays set in place of the TypeError.
  Ref name(PyType_GetQualName(Py_TYPE(object)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
}

PyObject* internal_failure_type() {
  // Process-wide and made once; a failed attempt leaves it unset so a later import can try again.
  static std::atomic<PyObject*> type{nullptr};
  static PyMutex mutex{};
  // Double-checked: the fast path reads without locking, the mutex lets one thread create the
  // class, and the second load sees a class created by a thread that won the race.
  PyObject* existing = type.load(std::memory_order_acquire);
  if (existing != nullptr) return existing;
  PyMutex_Lock(&mutex);
  existing = type.load(std::memory_order_acquire);
  if (existing == nullptr) {
    existing = PyErr_NewExceptionWithDoc("ostrel._compiler.core.InternalFailure",
                                         "A broken invariant inside the compiler core.", PyExc_BaseException,
                                         nullptr);
    if (existing != nullptr) type.store(existing, std::memory_order_release);
  }
  PyMutex_Unlock(&mutex);
  return existing;
}

void raise_internal_failure(const Failure& failure) {
  // An out-of-memory failure goes straight to MemoryError, without the log line.
  if (failure.out_of_memory()) {
    PyErr_NoMemory();
    return;
  }
  const std::source_location& where = failure.where();
  const std::string_view text = failure.message();
  std::fprintf(stderr, "internal failure at %s:%u in %s: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(), static_cast<int>(text.size()),
               text.data());
  PyObject* type = internal_failure_type();
  // If the class or the message cannot be made, the exception from that attempt is what the caller
  // gets.
  if (type == nullptr) return;
  Ref message(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) return;
  PyErr_SetObject(type, message.get());
}

void result_object_failed(std::source_location where) {
  // Reports the runtime's pending error as unraisable, which clears it, so the internal failure
  // raised next stands alone.
  PyErr_WriteUnraisable(nullptr);
  raise_internal_failure(Failure{Text("the Python runtime could not create a result object"), where});
}

}  // namespace ostrel::python
