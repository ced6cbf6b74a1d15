// A small binding layer over the Python C API: owned references, fastcall argument extraction with
// the module's TypeError texts, argument notes, and the one place where internal failures and
// exhausted memory become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <span>

#include "support/result.hpp"

namespace ostrel::python {

// An owned reference, released on scope exit.
class Ref {
 public:
  Ref() noexcept = default;
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    Py_XSETREF(object_, other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// The parameter list of a function whose parameters are all required and may be given by
// position or by keyword.
struct Parameters {
  const char* function;  // as it appears in messages, e.g. "compile()"
  std::span<const char* const> names;
};

// Matches a fastcall argument vector against the parameters, filling one borrowed reference per
// parameter into `out`. On a mismatch raises TypeError and returns false.
bool extract_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** out);

// "{function} takes {maximum} positional arguments but {given} {was|were} given".
void raise_too_many_positional(const char* function, Py_ssize_t maximum, Py_ssize_t given);

// Attaches the note "while processing '{parameter}'" to the exception being raised.
void note_parameter(const char* parameter);

// TypeError "'{type}' object is not an instance of '{expected}'", or "'None' is not an instance of
// '{expected}'".
void raise_not_instance(PyObject* object, const char* expected);

// Writes the failure and where it arose to standard error, then raises the internal-failure
// exception (a BaseException) with the failure's message; MemoryError when its details ran out of memory.
void raise_internal_failure(const Failure& failure);

// The Python runtime could not make a result object: its error goes out as unraisable and the call
// ends with an internal failure.
void result_object_failed(std::source_location where = std::source_location::current());

// The internal-failure exception class, made once per process; null with an exception set when it
// cannot be made.
PyObject* internal_failure_type();

// Runs the body of a Python entry point: nothing C++ may throw escapes into the interpreter.
template <class Body>
PyObject* boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // The allocator has already written its message to standard error.
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_failure(failure(error.what()));
    return nullptr;
  }
}

}  // namespace ostrel::python
