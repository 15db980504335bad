# Installs the build tree into a fresh prefix and runs the installed tool from there, as a user would:
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=a.b.c.d -DMAN_PAGE=ON|OFF -P install_test.cmake
# The installed tool has no module beside it: it must find the one installed under lib/subbandizer/.
function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}${err}")
endif()

set(expected bin/subbandize lib/subbandizer/Subbandizer.so)
if(MAN_PAGE)
  list(APPEND expected share/man/man1/subbandize.1)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    fail("cmake --install did not install ${f}:\n${out}")
  endif()
endforeach()
if(EXISTS "${PREFIX}/bin/Subbandizer.so")
  fail("the module was installed beside the tool, so the installed layout is not what is tested")
endif()

# --version names the tool, the module and the installed module's place.
file(MAKE_DIRECTORY "${PREFIX}/run")
execute_process(COMMAND "${PREFIX}/bin/subbandize" --version WORKING_DIRECTORY "${PREFIX}/run"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want "subbandize ${VERSION}\nmodule Subbandizer ${VERSION}, loaded from ${PREFIX}/lib/subbandizer/Subbandizer.so\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  fail("installed subbandize --version gave (${rc}):\n${out}${err}\nexpected:\n${want}")
endif()

# --web names the page's place beside the installed tool: refused while the page (the wasm build's) is
# not there, printed once it is.
set(page "${PREFIX}/share/subbandizer/web/index.html")
execute_process(COMMAND "${PREFIX}/bin/subbandize" --web RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "no page at ${page}" at)
if(NOT rc EQUAL 1 OR at LESS 0)
  fail("installed subbandize --web without a page gave (${rc}):\n${out}${err}")
endif()
file(WRITE "${page}" "<!doctype html>\n")
execute_process(COMMAND "${PREFIX}/bin/subbandize" --web RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${page}\n")
  fail("installed subbandize --web gave (${rc}):\n${out}${err}\nexpected:\n${page}")
endif()

# A run of the installed tool on the built-in signal, with a picture.
execute_process(COMMAND "${PREFIX}/bin/subbandize" --quiet --out bands --plot-energy energy.png
                WORKING_DIRECTORY "${PREFIX}/run" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed subbandize failed (${rc}):\n${out}${err}")
endif()
foreach(f bands/band0_0-1500Hz.wav bands/band4_12000-24000Hz.wav energy.png)
  if(NOT EXISTS "${PREFIX}/run/${f}")
    fail("the installed subbandize did not write ${f}:\n${out}")
  endif()
endforeach()

if(MAN_PAGE)
  file(READ "${PREFIX}/share/man/man1/subbandize.1" man)
  foreach(text ".TH SUBBANDIZE \"1\"" "plot\\-response" "${VERSION}")
    string(FIND "${man}" "${text}" at)
    if(at LESS 0)
      fail("the man page lacks '${text}'")
    endif()
  endforeach()
endif()

file(REMOVE_RECURSE "${PREFIX}")
