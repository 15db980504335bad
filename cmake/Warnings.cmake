# Warnings for every target of the project; the presets make them errors (CMAKE_COMPILE_WARNING_AS_ERROR).
add_compile_options(-Wall -Wextra)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" AND NOT EMSCRIPTEN)
  # No x87 excess precision: 32-bit and 64-bit builds round alike.
  add_compile_options(-msse2 -mfpmath=sse)
endif()
if(EMSCRIPTEN)
  # The host contract's objects are destroyed through the table with a non-virtual destructor, by design;
  # clang says so, GCC does not.
  add_compile_options(-Wno-delete-non-abstract-non-virtual-dtor)
endif()
