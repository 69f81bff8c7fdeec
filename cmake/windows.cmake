# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake): `package-windows`,
# the zip of the programs (side by side in the build directory, as on every platform), the
# README, the licence and the manuals as plain text.
set(win_programs karvex karvex-export karvex-import karvex-edit)

set(win_package karvex-${PROJECT_VERSION}-win64)
set(win_stage ${CMAKE_BINARY_DIR}/${win_package})
find_program(KARVEX_GROFF groff)
find_program(KARVEX_WIN_STRIP NAMES x86_64-w64-mingw32-strip strip)

# Text files for Windows readers end their lines with CR LF.
set(crlf ${CMAKE_BINARY_DIR}/crlf.cmake)
file(WRITE ${crlf} [[
file(READ "${in}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${out}" "${text}")
]])

set(win_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${win_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${win_stage})
foreach(p ${win_programs})
  list(APPEND win_commands COMMAND ${KARVEX_WIN_STRIP} -o ${win_stage}/${p}.exe $<TARGET_FILE:${p}>)
endforeach()
list(APPEND win_commands
  COMMAND ${CMAKE_COMMAND} -Din=${PROJECT_SOURCE_DIR}/README.md -Dout=${win_stage}/README.txt -P ${crlf}
  COMMAND ${CMAKE_COMMAND} -Din=${PROJECT_SOURCE_DIR}/LICENSE -Dout=${win_stage}/LICENSE.txt -P ${crlf})
foreach(page ${manpages})
  list(APPEND win_commands
    COMMAND ${KARVEX_GROFF} -man -Tutf8 -P-cbou ${manpage_${page}} > ${CMAKE_BINARY_DIR}/${page}.txt
    COMMAND ${CMAKE_COMMAND} -Din=${CMAKE_BINARY_DIR}/${page}.txt -Dout=${win_stage}/${page}.txt -P ${crlf})
endforeach()
list(APPEND win_commands
  COMMAND ${CMAKE_COMMAND} -E rm -f ${win_package}.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${win_package}.zip --format=zip ${win_package})

if(KARVEX_GROFF)
  add_custom_target(package-windows ${win_commands}
    DEPENDS ${win_programs}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing ${win_package}.zip"
    VERBATIM)
else()
  add_custom_target(package-windows
    COMMAND ${CMAKE_COMMAND} -E echo "package-windows needs groff (Debian: groff-base) for the manuals"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
