# The hardening that Debian builds its packages with (dpkg-buildflags with
# hardening=+all), for every target: the package's program is built as Debian would
# build it. The sanitizer and fuzz builds have checks of their own and go without.
if(VORNAPAX_SANITIZE STREQUAL "" AND NOT VORNAPAX_FUZZ)
  add_compile_options(
    -fstack-protector-strong  # a canary in every function with an array or an address taken
    # Checked string and memory calls; the C library checks only with optimisation, and
    # a compiler that defines a level of its own (Ubuntu's) would warn of a redefinition.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  # Relocations read-only once resolved, and all of them resolved at start (bindnow).
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
# Position-independent executables, so that the program's own code is placed at random.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
