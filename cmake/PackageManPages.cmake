# Run by CPack on its staging tree before a package is made: Debian installs manual pages compressed
# (gzip -9n, no name or time stamp), while cmake --install leaves them as they are.
file(GLOB_RECURSE SBZ_STAGED "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
foreach(page IN LISTS SBZ_STAGED)
  if(page MATCHES "/share/man/man[1-9]/[^/]+$")
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
