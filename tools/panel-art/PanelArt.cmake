# Draws the panel's artwork at build time and compiles it into `target` under the prefix /art
# (":/art/panel_base.png", ...). The generator runs offscreen; it uses the stencil font for its
# Latin lettering when `font_file` names one, and a condensed sans otherwise.
#   vesk_add_panel_art(<target> [FONT <file>])
function(vesk_add_panel_art target)
    cmake_parse_arguments(ARG "" "FONT" "" ${ARGN})
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/panel-art)
    set(_names panel_base panel_base_en panel_down panel_glow panel_fire panel_tile)
    foreach(_index RANGE 4)
        list(APPEND _names panel_mode${_index} panel_mode${_index}_en)
    endforeach()
    set(_images)
    foreach(_name ${_names})
        list(APPEND _images ${_out}/${_name}.png)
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
    qt_add_resources(${target} "panel_art" PREFIX "/art" BASE ${_out} FILES ${_images})
endfunction()
