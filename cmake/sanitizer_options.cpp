// Options of the sanitizers, built into every program of a sanitizer build (the program,
// the tests, the stress program, the benchmarks) and into the fuzz targets, so that they
// hold however a program is started (ctest, by hand, under a debugger). An environment
// variable (ASAN_OPTIONS, LSAN_OPTIONS ...) still overrides them.
//
// Debian's Qt is not built with ThreadSanitizer: its own synchronisation is invisible,
// so accesses made inside Qt's libraries are not checked, while everything that our
// code does still is (everything that crosses threads in our code crosses under our own
// locks, not through Qt).

extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1";
}

// Leaks are reported when a program ends, and fail it.
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }

// What the libraries below us leave allocated at the end on purpose, named by library,
// never by a function of ours. One entry a line, with where it was seen.
extern "C" const char* __lsan_default_suppressions() {
  return
      // The read buffer of the session bus connection that Qt's D-Bus thread holds until
      // the process ends (on the xcb platform; the offscreen one opens no bus).
      "leak:libdbus-1.so\n";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
