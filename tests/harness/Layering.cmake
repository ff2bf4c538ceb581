# Fails when a source includes a header from a folder that its own folder must not depend on, so that
# the dependency direction of the layout stays what a reader of it expects:
#   the interface: shell -> panel, wizard, settings -> kit; the features never use one another;
#   the platform on Linux: the X11 back-end knows nothing of the Wayland one, and of the shared
#   Linux code only the platform's assembly (LinuxPlatform.cpp) knows either back-end;
#   and nothing below the interface includes the interface or the Linux layer.
#   cmake -DSOURCES=<src folder> -P Layering.cmake
get_filename_component(SOURCES "${SOURCES}" ABSOLUTE)
set(_rules
    # folder              headers it must not include (a regular expression over the include path)
    "ui/kit"              "^ui/(panel|wizard|settings|shell)/"
    "ui/panel"            "^ui/(wizard|settings|shell)/"
    "ui/wizard"           "^ui/(panel|settings|shell)/"
    "ui/settings"         "^ui/(panel|wizard|shell)/"
    "platform/linux/x11"  "^platform/linux/wayland/"
    "core"                "^(ui|app|ai|runtime|platform/linux)/"
    "runtime"             "^(ui|app|ai|platform/linux)/"
    "ai"                  "^(ui|app|platform/linux)/"
    "app"                 "^(ui|platform/linux)/"
    "platform"            "^(ui|app|ai|runtime)/")
set(_found "")
list(LENGTH _rules _count)
math(EXPR _last "${_count} - 1")
foreach(_index RANGE 0 ${_last} 2)
    math(EXPR _next "${_index} + 1")
    list(GET _rules ${_index} _folder)
    list(GET _rules ${_next} _forbidden)
    file(GLOB_RECURSE _sources ${SOURCES}/${_folder}/*.cpp ${SOURCES}/${_folder}/*.h)
    foreach(_source ${_sources})
        file(STRINGS ${_source} _lines REGEX "^#include \"")
        foreach(_line ${_lines})
            string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" _header "${_line}")
            if(_header MATCHES "${_forbidden}")
                string(APPEND _found "\n  ${_source}: ${_header}")
            endif()
        endforeach()
    endforeach()
endforeach()
# Of the shared Linux code, only the platform's assembly picks a back-end.
file(GLOB _shared ${SOURCES}/platform/linux/*.cpp ${SOURCES}/platform/linux/*.h)
list(REMOVE_ITEM _shared ${SOURCES}/platform/linux/LinuxPlatform.cpp)
foreach(_source ${_shared})
    file(STRINGS ${_source} _lines REGEX "^#include \"platform/linux/(x11|wayland)/")
    foreach(_line ${_lines})
        string(APPEND _found "\n  ${_source}: ${_line}")
    endforeach()
endforeach()
if(_found)
    message(FATAL_ERROR "includes against the layout's dependency direction:${_found}")
endif()
