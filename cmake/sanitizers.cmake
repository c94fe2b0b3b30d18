# VORNAPAX_SANITIZE=thread or address (address includes UndefinedBehaviorSanitizer).
# ThreadSanitizer cannot be combined with AddressSanitizer, so only one is chosen.
if(VORNAPAX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VORNAPAX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT VORNAPAX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORNAPAX_SANITIZE must be thread, address or empty")
endif()

# The sanitizers' options (sanitizer_options.cpp), compiled into every executable that
# links this target; an empty target in a build without sanitizers.
add_library(vornapax_sanitizer_options INTERFACE)
if(NOT VORNAPAX_SANITIZE STREQUAL "" OR VORNAPAX_FUZZ)
  target_sources(vornapax_sanitizer_options INTERFACE ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
endif()
