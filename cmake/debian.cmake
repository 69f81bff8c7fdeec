# The package's documents in share/doc/karvex: the licence as Debian's machine-readable
# copyright file (made from LICENSE, the one copy of its text), and the changelog in
# Debian's format (cmake/changelog.in; the version on top is project()'s, the maintainer
# the package's contact: when the version moves on, write the entry of the one before
# out in full below a new top entry), compressed as Debian has it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
# The licence's text behind its copyright line, each line indented by a space and each
# empty line as " .".
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence_text "${licence}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
file(CONFIGURE OUTPUT doc/copyright @ONLY CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Source: ${CPACK_DEBIAN_PACKAGE_HOMEPAGE}

Files: *
Copyright: ${KARVEX_COPYRIGHT}
License: Expat
${licence_text}
")
configure_file(cmake/changelog.in doc/changelog @ONLY)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(GZIP)
  add_custom_command(OUTPUT doc/changelog.gz
    COMMAND ${GZIP} -9nkf doc/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    COMMENT "Compressing the changelog")
  add_custom_target(changelog ALL DEPENDS doc/changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
