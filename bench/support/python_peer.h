// An embedded CPython for the benchmarks that measure the framework beside what a program would
// embed instead to run named code. Built only when Debian's python3-dev is present
// (KV_BENCH_PYTHON); never part of the product.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv::bench {

class PythonPeer {
 public:
  PythonPeer() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
  }
  ~PythonPeer() { Py_XDECREF(globals_); }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  // Runs statements in the peer's globals. A failure ends the benchmark.
  void run(const std::string& code) {
    PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals_, globals_);
    if (!r) fail();
    Py_DECREF(r);
  }
  // Calls the global function `name` with one integer argument.
  void call(const char* name, long n) {
    PyObject* f = PyDict_GetItemString(globals_, name);
    PyObject* r = f ? PyObject_CallFunction(f, "l", n) : nullptr;
    if (!r) fail();
    Py_DECREF(r);
  }

 private:
  [[noreturn]] static void fail() {
    PyErr_Print();
    std::abort();
  }
  PyObject* globals_;
};

}  // namespace kv::bench
