# Thin front end over CMake. `make run` builds and starts Karvex here; `make test` runs every test.
BUILD   ?= build
ASAN    ?= build-asan
RELEASE ?= build-release
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# CMake's makefiles are sub-makes: no "Entering directory" lines from them.
MAKEFLAGS += --no-print-directory

.PHONY: all build run deps check test windows package-windows test-windows test-asan test-release clang tidy bench install uninstall package pictures fuzz clean

# build/karvex, build/karvex-export, build/karvex-import and build/karvex-edit, and the manual pages.
all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program is built here; the tests are built by `make test`. What the build says
# is shown only when it compiles something or fails (no "Built target" lines above the
# program's farewell).
run: SHELL := bash
run: .SHELLFLAGS := -o pipefail -c
run: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target karvex | { grep --line-buffered -v -e '^\[ *[0-9]*%\] Built target ' -e '^-- ' || true; }
	@$(BUILD)/karvex

# What the tests need, from tests/packages: installed with apt-get when missing, where it may.
deps:
	@tests/install-deps

# The edit-build-test loop, in about ten seconds: the unit tests and the end-to-end runs
# that are quick (ctest's label slow marks the others); `make test` runs everything.
check: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	@tests/check-deps $(BUILD)
	cd $(BUILD) && ctest -LE slow -j $(JOBS) --output-on-failure --progress

# Configured again, so that what deps has just installed is found.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	@tests/check-deps $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if command -v $(MINGW_CXX) >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory test-windows; \
	else \
	  echo "make test: the Windows tests need $(MINGW_CXX) and wine (Debian: g++-mingw-w64-x86-64, wine, wine64)" >&2; \
	  exit 1; \
	fi

# Windows, cross-built with MinGW-w64: $(WINBUILD)/karvex.exe, karvex-export.exe,
# karvex-import.exe and karvex-edit.exe, statically linked.
WINBUILD ?= build-windows
MINGW_CXX ?= x86_64-w64-mingw32-g++-posix
WINDOWS_FLAGS = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
                -DKARVEX_LINUX_BIN=$(abspath $(BUILD))/karvex

windows:
	cmake -S . -B $(WINBUILD) $(WINDOWS_FLAGS)
	cmake --build $(WINBUILD) -j $(JOBS) --target karvex karvex-export karvex-import karvex-edit

# $(WINBUILD)/karvex-<version>-win64.zip: the programs, README.txt, LICENSE.txt and the manuals as text
# (the version is project()'s in CMakeLists.txt).
package-windows: windows
	cmake --build $(WINBUILD) -j $(JOBS) --target package-windows

# The Windows build's unit tests and the program itself, under Wine (one prefix per run,
# in $(WINBUILD)/wine-prefix); the end-to-end run compares with the Linux build's program.
test-windows: windows
	cmake --build $(BUILD) -j $(JOBS) --target karvex karvex-export karvex-import karvex-edit
	cmake --build $(WINBUILD) -j $(JOBS)
	cd $(WINBUILD) && ctest --output-on-failure -j $(JOBS)

# The unit and end-to-end suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKARVEX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	@tests/check-deps $(ASAN)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# The suite built as distributions and users often build it: Release (-O3), where the
# optimiser is at its boldest with Find's fast path.
test-release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(RELEASE) -j $(JOBS)
	@tests/check-deps $(RELEASE)
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

# Everything (the benchmarks too) built with clang, where any warning of -Wall -Wextra
# -Wshadow fails the build (KARVEX_WERROR).
CLANG ?= build-clang
$(CLANG)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(CLANG) -DKARVEX_WERROR=ON -DKARVEX_BENCH=ON $(CMAKE_FLAGS)

clang: $(CLANG)/CMakeCache.txt
	cmake --build $(CLANG) -j $(JOBS)

# clang-tidy with the checks of .clang-tidy over the product's sources (the Windows ones
# aside), through the clang build's compile_commands.json; any finding fails it.
CLANG_TIDY ?= clang-tidy
TIDY_SOURCES = $(filter-out console/winconsole.cpp store/osfile_windows.cpp, \
                 $(sort $(wildcard console/*.cpp store/*.cpp SOURCES/*.cpp exchange/*.cpp)))
tidy: $(CLANG)/CMakeCache.txt
	@echo "clang-tidy: $(words $(TIDY_SOURCES)) files"
	@printf '%s\n' $(TIDY_SOURCES) | xargs -P $(JOBS) -n 1 $(CLANG_TIDY) -p $(CLANG) --quiet 2>/dev/null \
	  || { echo "make tidy: clang-tidy has findings (above)" >&2; exit 1; }
	@echo "clang-tidy: no findings"

# The speed goals: own builds of each build type and compiler under $(BENCH), measured side
# by side with their peers and limits (bench/run-all). BENCH_BEFORE: builds of an earlier
# version laid out the same way, measured in the same run.
BENCH ?= build-bench
BENCH_BUILDS ?=
BENCH_BEFORE ?=
bench:
	bench/build $(BENCH) $(JOBS) $(BENCH_BUILDS)
	bench/run-all $(BENCH) $(BENCH_BEFORE)

# libFuzzer targets (clang), each run FUZZ_SECONDS on a working copy of tests/fuzz-corpus:
# every fuzz/fuzz_*.cpp, unless FUZZ_TARGETS names some.
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(sort $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp))))

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DKARVEX_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers
	fuzz/run $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# PREFIX and DESTDIR as usual: make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` wrote (the list is $(BUILD)/install_manifest.txt).
uninstall:
	cmake --build $(BUILD) --target uninstall

# The Debian package, $(BUILD)/karvex_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# The README's pictures, docs/*.svg, made anew from the program's own screens.
pictures: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target screenshots
	$(BUILD)/tools/screenshots docs

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(RELEASE) $(WINBUILD) $(BENCH) $(CLANG)
