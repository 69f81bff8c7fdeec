# The tests of the Windows build (cross-built, `make test-windows`): the unit tests of the
# pure parts and of the file layer, built with GoogleTest from Debian's sources
# (/usr/src/googletest) and run under Wine, and the program itself under Wine in tmux.
# One Wine prefix for the whole run, made by the first test and stopped by the last.
set(KARVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
if(NOT EXISTS ${KARVEX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "The Windows tests need GoogleTest's sources in ${KARVEX_GTEST_SOURCE} (Debian: googletest)")
endif()
if(NOT KARVEX_WINE)
  message(FATAL_ERROR "The Windows tests run under Wine (Debian: wine, wine64)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KARVEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_program(KARVEX_WINEBOOT wineboot)
find_program(KARVEX_WINESERVER wineserver)
set(wine_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all" "WINEARCH=win64"
             "WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME win.prefix COMMAND sh -c "${KARVEX_WINEBOOT} -i && ${KARVEX_WINESERVER} -w")
add_test(NAME win.stop COMMAND sh -c "${KARVEX_WINESERVER} -k; true")
set_tests_properties(win.prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
set_tests_properties(win.stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_env}")

# win_test(NAME LIBRARY...): tests/test_NAME.cpp as test_NAME.exe, one CTest test under Wine.
function(win_test name)
  add_executable(test_${name} test_${name}.cpp)
  target_link_libraries(test_${name} PRIVATE ${ARGN} gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME win.${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(win.${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
endfunction()

win_test(screen console)
win_test(keys console)
win_test(winkeys console)
win_test(lineinput console_scripted)
win_test(termenv karvex_app console_scripted)
win_test(window karvex_app console_scripted oracle)
win_test(screens karvex_app console_scripted)
win_test(writer karvex_store oracle)
win_test(findscan karvex_app console_scripted oracle)
win_test(textfile karvex_app console_scripted oracle)
win_test(exchange_cli karvex_exchange)
# The exchange library as the Windows build has it: NFC through NormalizeString, no ICU.
win_test(exchange karvex_exchange)
target_compile_definitions(test_exchange PRIVATE KARVEX_PRODUCERS_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/exchange/producers"
                                            KARVEX_VERSION="${PROJECT_VERSION}")
# The commands themselves, where the Windows build differs (no ICU: other scripts stay).
add_test(NAME win.exchange_cmd COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/exchange.sh
                                       $<TARGET_FILE:karvex-import> $<TARGET_FILE:karvex-export>
                                       ${CMAKE_CURRENT_SOURCE_DIR}/exchange/producers)
set_tests_properties(win.exchange_cmd PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
win_test(edit karvex_exchange oracle)

# The program under Wine in tmux, beside the Linux build's program (KARVEX_LINUX_BIN).
find_program(TMUX tmux)
set(KARVEX_LINUX_BIN "" CACHE FILEPATH "The Linux build's karvex, to compare the Windows build with")
if(TMUX AND KARVEX_LINUX_BIN)
  add_test(NAME win.e2e COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/karvex-wine.sh
                                $<TARGET_FILE:karvex> ${KARVEX_LINUX_BIN})
  set_tests_properties(win.e2e PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
  # The store under Wine beside the Linux build: one writers' lock for both, the bounded
  # wait, /proc refused, a rewrite through a link, the file's edges.
  add_test(NAME win.store COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/store.sh
                                  $<TARGET_FILE:karvex> ${KARVEX_LINUX_BIN})
  set_tests_properties(win.store PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
  # karvex-edit.exe with an editor that is a batch script, beside the Linux build.
  add_test(NAME win.editor COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/edit.sh
                                 $<TARGET_FILE:karvex> ${KARVEX_LINUX_BIN})
  set_tests_properties(win.editor PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
  # The console given back on a crash (tests/crash.cpp takes it and crashes).
  add_executable(wine_crash crash.cpp)
  target_link_libraries(wine_crash PRIVATE console)
  add_test(NAME win.crash COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/crash.sh $<TARGET_FILE:wine_crash>)
  set_tests_properties(win.crash PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_env}" TIMEOUT 300)
  # The program in Wine's own console window under Xvfb, resized while it runs (in a Wine
  # prefix of its own).
  add_test(NAME win.console-window COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wine/console-window.sh $<TARGET_FILE:karvex>)
  set_tests_properties(win.console-window PROPERTIES ENVIRONMENT "WINEDEBUG=-all;WINEARCH=win64;WINEDLLOVERRIDES=mscoree,mshtml=" TIMEOUT 300)
else()
  message(WARNING "win.e2e left out: it needs tmux and KARVEX_LINUX_BIN (make test-windows sets it)")
endif()

# The zip of make package-windows: the four programs, README.txt, LICENSE.txt and the
# four manuals, as text with CR LF line ends.
add_test(NAME win.package
         COMMAND sh -c [[
           set -e
           "$0" --build "$1" --target package-windows >/dev/null
           cd "$1" && rm -rf unzipped && mkdir unzipped && cd unzipped
           "$0" -E tar xf "../$2.zip"
           for f in karvex.exe karvex-export.exe karvex-import.exe karvex-edit.exe README.txt LICENSE.txt karvex.txt karvex-export.txt karvex-import.txt karvex-edit.txt; do
             [ -s "$2/$f" ] || { echo "$f is missing from $2.zip"; exit 1; }
           done
           for f in README.txt LICENSE.txt karvex.txt; do
             grep -q "$(printf '\r')$" "$2/$f" || { echo "$f has no CR LF line ends"; exit 1; }
           done
           grep -q "^MIT License" "$2/LICENSE.txt" || { echo "LICENSE.txt is not the licence"; exit 1; }
           grep -q "full-screen telephone directory" "$2/karvex.txt" || { echo "karvex.txt is not the manual"; exit 1; }
         ]] ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} karvex-${PROJECT_VERSION}-win64)
set_tests_properties(win.package PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
