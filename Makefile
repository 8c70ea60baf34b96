# Entry points for newcomers and CI.  CMake does the real work in build/.
# CMAKE_FLAGS go to every configuration, e.g. CMAKE_FLAGS=-DVEMO_WERROR=ON
# (warnings as errors, as CI builds) or -DCMAKE_CXX_COMPILER=clang++.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The build's own makes run below this one; without this each of them would
# announce every directory it enters and leaves.
MAKEFLAGS += --no-print-directory

.PHONY: all test demo install deb asan test-asan fuzz bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what the demo runs: the three tools (vek2exe brings both stubs).
DEMO_PROGRAMS = vek vek2exe unvek
demo: $(BUILD)/CMakeCache.txt
	@echo "make demo: building $(DEMO_PROGRAMS) and the stubs, then running examples/demo.sh"
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_PROGRAMS)
	@bash examples/demo.sh $(BUILD)

# Installs the programs, manual pages and documents below $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
INSTALLED = vek vek2exe unvek rundal sfx-plain sfx-fixpack
install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package of the same files below /usr, $(BUILD)/vemo-sfx_<version>_<arch>.deb
# (dist/deb.cmake).  Its dependencies are computed by dpkg-shlibdeps.
deb: $(BUILD)/CMakeCache.txt
	@command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null || \
	  { echo "make deb: needs dpkg-shlibdeps and file (apt-get install dpkg-dev file)" >&2; exit 1; }
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALLED)
	cd $(BUILD) && cpack -G DEB

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	cmake --preset debug-asan $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

test-asan: asan
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan), one
# executable each in $(BUILD)/fuzz/, with their seed corpora.
# fuzz/run_short.sh runs each for a minute.
FUZZ_CXX ?= $(shell command -v clang++-14 || command -v clang++)
fuzz:
	cmake -S fuzz -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	bash fuzz/make_seeds.sh $(BUILD)/fuzz

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-gcc build-clang
