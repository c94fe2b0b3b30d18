// Options of the sanitizers, built into every test program so that they hold however
// the program is started (ctest, by hand, under a debugger).
//
// Debian's Qt is not built with ThreadSanitizer: its own synchronisation is invisible,
// so accesses made inside Qt's libraries are not checked, while everything that our
// code does still is (everything that crosses threads in our code crosses under our own
// locks, not through Qt).

extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1";
}

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
