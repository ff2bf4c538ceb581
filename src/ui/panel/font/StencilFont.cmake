# Installs the pinned stencil font package into the build tree, converts its bold Latin face from
# WOFF2 to TrueType and hands the file back in VESK_STENCIL_FONT_FILE (empty when the tools are
# missing: the interface then draws the lamp labels in a substitute font). Like the other npm steps
# it fetches once: the stamp inside node_modules keeps later builds offline until the lock file
# changes.
find_program(VESK_NPM npm)
find_program(VESK_WOFF2_DECOMPRESS woff2_decompress)
set(VESK_STENCIL_FONT_FILE "")
if(NOT VESK_NPM OR NOT VESK_WOFF2_DECOMPRESS)
    message(WARNING "npm or woff2_decompress is missing (scripts/setup.sh installs both): "
                    "building without the stencil font")
    return()
endif()

set(_dir ${CMAKE_BINARY_DIR}/npm/stencil-font)
set(_stamp ${_dir}/node_modules/.vesk-installed)
set(_woff2 ${_dir}/node_modules/@fontsource/stardos-stencil/files/stardos-stencil-latin-700-normal.woff2)
set(_fonts ${CMAKE_CURRENT_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${_dir} ${_fonts})
# Copied at configure time, and only when their content changed, so that a checkout that merely
# touches them does not fetch again.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package.json ${_dir}/package.json COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-lock.json ${_dir}/package-lock.json COPYONLY)
add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${VESK_NPM} ci --no-audit --no-fund --prefer-offline --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    WORKING_DIRECTORY ${_dir}
    DEPENDS ${_dir}/package.json ${_dir}/package-lock.json
    COMMENT "Installing the pinned stencil font package"
    VERBATIM)
# woff2_decompress writes its TrueType file beside its input, with the extension changed.
add_custom_command(
    OUTPUT ${_fonts}/StardosStencil-Bold.ttf
    COMMAND ${CMAKE_COMMAND} -E copy ${_woff2} ${_fonts}/StardosStencil-Bold.woff2
    COMMAND ${VESK_WOFF2_DECOMPRESS} ${_fonts}/StardosStencil-Bold.woff2
    COMMAND ${CMAKE_COMMAND} -E remove ${_fonts}/StardosStencil-Bold.woff2
    DEPENDS ${_stamp}
    COMMENT "Converting the stencil font to TrueType"
    VERBATIM)
set(VESK_STENCIL_FONT_FILE ${_fonts}/StardosStencil-Bold.ttf)
