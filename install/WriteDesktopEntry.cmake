# Run by `cmake --install`: writes the desktop entry with the installed program's path in its Exec
# line (the prefix is known only now, at install time) and records it in the install manifest like
# every other installed file. Expects VESK_TEMPLATE, VESK_BUNDLE_ID and VESK_PROGRAM_NAME.
set(_program "${CMAKE_INSTALL_PREFIX}/bin/${VESK_PROGRAM_NAME}")
# A percent sign would start a field code.
string(REPLACE "%" "%%" _program "${_program}")
# A path with a character the desktop entry's Exec rules reserve is quoted, with the characters that
# stay special inside quotes escaped (first for the quoting, then for the key's own string rules).
if(_program MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" _quoted "${_program}")
    foreach(_special "\"" "`" "$")
        string(REPLACE "${_special}" "\\${_special}" _quoted "${_quoted}")
    endforeach()
    string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
    set(VESK_EXEC "\"${_quoted}\"")
else()
    set(VESK_EXEC "${_program}")
endif()
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${VESK_BUNDLE_ID}.desktop")
configure_file("${VESK_TEMPLATE}" "${_entry}" @ONLY)
message(STATUS "Installing: ${_entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")
