# Fails when a test source removes a folder recursively by itself instead of through
# test::removeTree (tests/support/Files.h), which refuses empty, relative and outside paths.
#   cmake -DTESTS=<tests folder> -P GuardedRemovals.cmake
file(GLOB_RECURSE _sources ${TESTS}/*.cpp ${TESTS}/*.h)
list(REMOVE_ITEM _sources ${TESTS}/support/Files.cpp)
set(_found "")
foreach(_source ${_sources})
    file(STRINGS ${_source} _lines REGEX "removeRecursively|remove_all|rm -rf")
    foreach(_line ${_lines})
        string(STRIP "${_line}" _line)
        string(APPEND _found "\n  ${_source}: ${_line}")
    endforeach()
endforeach()
if(_found)
    message(FATAL_ERROR "recursive removal without test::removeTree:${_found}")
endif()
