# Debian packages by CPack, one per component:
#   subbandizer      (component tool) the subbandize tool, its man page and the Linux module
#   subbandizer-lv2  (component lv2)  the LV2 bundle in /usr/lib/lv2/subbandizer.lv2
#   subbandizer-vst3 (component vst3) the VST 3 bundle in /usr/lib/vst3/Subbandizer.vst3
#   subbandizer-web  (component web)  the page in /usr/share/subbandizer/web (architecture all)
#   subbandizer-clap (component clap) the CLAP plug-ins in /usr/lib/clap/Subbandizer.clap
# cmake --build --preset native --target package writes the first two into build/native/, the same target
# of the wasm preset the page's into build/wasm/: each build packages the components it makes.
# Each package carries usr/share/doc/<package>/copyright (DEP-5, made from LICENSE) and changelog.gz
# (packaging/changelog, gzip -9n); Depends come from dpkg-shlibdeps (dpkg-dev).

set(SBZ_MAINTAINER "Subbandizer contributors <maintainers@subbandizer.example>")
set(SBZ_HOMEPAGE "https://subbandizer.example/")
set(SBZ_PACKAGE_TOOL subbandizer)
set(SBZ_PACKAGE_LV2 subbandizer-lv2)
set(SBZ_PACKAGE_WEB subbandizer-web)
set(SBZ_PACKAGE_CLAP subbandizer-clap)
set(SBZ_PACKAGE_VST3 subbandizer-vst3)
set(SBZ_COMPONENTS "")
if(TARGET subbandize)
  list(APPEND SBZ_COMPONENTS "tool;${SBZ_PACKAGE_TOOL}")
endif()
if(TARGET sbz_lv2)
  list(APPEND SBZ_COMPONENTS "lv2;${SBZ_PACKAGE_LV2}")
endif()
if(TARGET sbz_vst3)
  list(APPEND SBZ_COMPONENTS "vst3;${SBZ_PACKAGE_VST3}")
endif()
if(TARGET subbandizer_web)
  list(APPEND SBZ_COMPONENTS "web;${SBZ_PACKAGE_WEB}")
endif()
if(TARGET sbz_clap)
  list(APPEND SBZ_COMPONENTS "clap;${SBZ_PACKAGE_CLAP}")
endif()

# The changelog's newest entry names the version project() gives, so that a release cannot ship a stale one.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog SBZ_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT SBZ_CHANGELOG_TOP MATCHES "^subbandizer \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry must be for ${PROJECT_VERSION}: ${SBZ_CHANGELOG_TOP}")
endif()

# DEP-5 copyright file: the license text of LICENSE after its copyright line, as a License paragraph.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SBZ_LICENSE_LINES)
set(SBZ_LICENSE_BODY "")
set(SBZ_LICENSE_HOLDER "")
set(SBZ_IN_BODY OFF)
foreach(line IN LISTS SBZ_LICENSE_LINES)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(SBZ_LICENSE_HOLDER "${CMAKE_MATCH_1}")
    set(SBZ_IN_BODY ON)
  elseif(SBZ_IN_BODY)
    if(line STREQUAL "")
      string(APPEND SBZ_LICENSE_BODY "\n .")
    else()
      string(APPEND SBZ_LICENSE_BODY "\n ${line}")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^\n \\.\n" "\n" SBZ_LICENSE_BODY "${SBZ_LICENSE_BODY}")
set(SBZ_COPYRIGHT ${CMAKE_BINARY_DIR}/packaging/copyright)
file(WRITE ${SBZ_COPYRIGHT}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Subbandizer\n"
  "Upstream-Contact: ${SBZ_MAINTAINER}\n"
  "Source: ${SBZ_HOMEPAGE}\n\n"
  "Files: *\n"
  "Copyright: ${SBZ_LICENSE_HOLDER}\n"
  "License: ISC\n\n"
  "License: ISC${SBZ_LICENSE_BODY}\n")

# gzip -n: no name or time stamp in the header, so the same changelog gives the same bytes.
set(SBZ_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${SBZ_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${SBZ_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(sbz_changelog ALL DEPENDS ${SBZ_CHANGELOG_GZ})

set(CPACK_COMPONENTS_ALL "")
list(LENGTH SBZ_COMPONENTS SBZ_COMPONENT_WORDS)
math(EXPR SBZ_LAST_PAIR "${SBZ_COMPONENT_WORDS} - 2")
foreach(at RANGE 0 ${SBZ_LAST_PAIR} 2)
  math(EXPR next "${at} + 1")
  list(GET SBZ_COMPONENTS ${at} component)
  list(GET SBZ_COMPONENTS ${next} package)
  install(FILES ${SBZ_COPYRIGHT} ${SBZ_CHANGELOG_GZ} DESTINATION share/doc/${package} COMPONENT ${component})
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME subbandizer)
set(CPACK_PACKAGE_VENDOR "Subbandizer contributors")
set(CPACK_PACKAGE_CONTACT "${SBZ_MAINTAINER}")
# CPack would write three parts (2.3.0) from the MAJOR/MINOR/PATCH variables.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageManPages.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SBZ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SBZ_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE subbandizer)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${SBZ_PACKAGE_TOOL})
set(CPACK_DEBIAN_TOOL_DESCRIPTION "sub-band analysis effect: command-line tool and Linux module
Subbandizer splits a signal into frequency sub-bands with a tree of
two-band QMF stages (octave- or uniform-spaced, 1 to 8 stages, four
Johnston prototype filters).
.
This package holds the subbandize tool, which runs the effect module on
sound files exactly as its DSP host does and writes one file per band,
the signal rebuilt from the bands, per-band stems and pictures, and the
native Linux build of the module it loads.")
set(CPACK_DEBIAN_LV2_PACKAGE_NAME ${SBZ_PACKAGE_LV2})
set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_LV2_DESCRIPTION "sub-band analysis effect: LV2 plug-ins
Subbandizer splits a signal into frequency sub-bands with a tree of
two-band QMF stages.
.
This package holds the LV2 plug-ins Subbandizer Octave (up to 9 bands)
and Subbandizer Uniform (up to 16 bands): each band is rebuilt alone at
the input rate as its own audio output, with gain, mute and solo per band
and their sum, for routing, processing or metering bands in a DAW.")

set(CPACK_DEBIAN_VST3_PACKAGE_NAME ${SBZ_PACKAGE_VST3})
set(CPACK_DEBIAN_VST3_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_VST3_DESCRIPTION "sub-band analysis effect: VST 3 plug-ins
Subbandizer splits a signal into frequency sub-bands with a tree of
two-band QMF stages.
.
This package holds the VST 3 plug-ins Subbandizer Octave (up to 9 bands)
and Subbandizer Uniform (up to 16 bands), mono or stereo: each band is
rebuilt alone at the input rate on an output bus of its own, with gain,
mute and solo per band and their sum on the main output, the latency
reported to the host.")

set(CPACK_DEBIAN_WEB_PACKAGE_NAME ${SBZ_PACKAGE_WEB})
set(CPACK_DEBIAN_WEB_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_WEB_PACKAGE_SHLIBDEPS OFF)  # no binary: the module travels inside the page's script
set(CPACK_DEBIAN_WEB_DESCRIPTION "sub-band analysis effect: the page for a web browser
Subbandizer splits a signal into frequency sub-bands with a tree of
two-band QMF stages.
.
This package holds the Subbandizer page: the effect compiled to
WebAssembly in one offline page (no server, nothing fetched). Open a
recording in a browser, see its band table, per-band strips and the
bank's response, hear it with gain, mute and solo per band, and save
the band folder, the mix and the stems. subbandize --web prints where
it is.")

set(CPACK_DEBIAN_CLAP_PACKAGE_NAME ${SBZ_PACKAGE_CLAP})
set(CPACK_DEBIAN_CLAP_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_CLAP_DESCRIPTION "sub-band analysis effect: CLAP plug-ins
Subbandizer splits a signal into frequency sub-bands with a tree of
two-band QMF stages.
.
This package holds the CLAP plug-ins Subbandizer Octave (up to 9 bands)
and Subbandizer Uniform (up to 16 bands), each mono and stereo, in one
file: each band is rebuilt alone at the input rate on its own audio
output, with gain, mute and solo per band and their sum on the main
output, for routing, processing or metering bands in a DAW.")

include(CPack)
