# Draws the panel's artwork at build time and compiles it into `target` under the prefix /art
# (":/art/panel_base.png", ...). The generator runs offscreen; it uses the stencil font for its
# Latin lettering when FONT names one, and a condensed sans otherwise.
#   vesk_add_panel_art(<target> [FONT <file>])
# The images take a few megabytes, which as a C++ array would cost a long compile; rcc's two-pass
# mode writes them straight into an object file instead. That object sits in a static library
# with nothing referring to it, so the code that uses the images pulls it in with
# Q_INIT_RESOURCE(panel_art).
function(vesk_add_panel_art target)
    cmake_parse_arguments(ARG "" "FONT" "" ${ARGN})
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/panel-art)
    set(_names panel_base panel_base_en panel_down panel_glow panel_fire panel_tile)
    foreach(_index RANGE 4)
        list(APPEND _names panel_mode${_index} panel_mode${_index}_en)
    endforeach()
    set(_images)
    set(_entries)
    foreach(_name ${_names})
        list(APPEND _images ${_out}/${_name}.png)
        string(APPEND _entries "    <file>${_name}.png</file>\n")
    endforeach()
    set(_font_arguments)
    if(ARG_FONT)
        set(_font_arguments --font ${ARG_FONT})
    endif()
    add_custom_command(
        OUTPUT ${_images}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:vesk-panel-art> --out ${_out}
                ${_font_arguments}
        DEPENDS vesk-panel-art ${ARG_FONT}
        COMMENT "Drawing the panel artwork"
        VERBATIM)
    # The resource list is written now, at configure time, beside the images it names.
    file(CONFIGURE OUTPUT ${_out}/panel_art.qrc
         CONTENT "<RCC>\n  <qresource prefix=\"/art\">\n${_entries}  </qresource>\n</RCC>\n")
    qt_add_big_resources(_objects ${_out}/panel_art.qrc)
    target_sources(${target} PRIVATE ${_objects})
endfunction()
