# Warnings for every target of the project; the presets make them errors (CMAKE_COMPILE_WARNING_AS_ERROR).
add_compile_options(-Wall -Wextra)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  # No x87 excess precision: 32-bit and 64-bit builds round alike.
  add_compile_options(-msse2 -mfpmath=sse)
endif()
