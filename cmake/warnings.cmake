# One INTERFACE target that every target of the project links, so that all code is
# held to the same warnings.
add_library(vornapax_warnings INTERFACE)
target_compile_options(vornapax_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow                  # a local that hides a member or outer name is a bug waiting
  -Wconversion -Wsign-conversion  # bytes, ports and lengths change width often here
  -Wold-style-cast          # casts must say which kind they are
  -Wnon-virtual-dtor        # classes with virtual functions need virtual destructors
  -Woverloaded-virtual
  -Wcast-align
  -Wnull-dereference
  -Wdouble-promotion
  -Wimplicit-fallthrough    # every fall-through in a switch is marked
  -Wformat=2)
if(VORNAPAX_WERROR)
  target_compile_options(vornapax_warnings INTERFACE -Werror)
endif()
