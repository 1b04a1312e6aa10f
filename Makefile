# Thin wrappers; the build itself is CMake.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN ?= build-asan
TSAN ?= build-tsan
FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4
WINDOWS ?= build-windows
SAN_FLAGS = -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

.PHONY: deps build run test check-all test-release test-asan test-tsan test-windows fuzz bench screenshots clean windows

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVINTOR_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-demo $(BUILD)

test: deps test-release test-deb test-asan test-windows

# make test and the ThreadSanitizer suite: the latter would take make test
# past half an hour on a 2-core machine.
check-all: test test-tsan

# The test builds leave the benchmarks out, and the sanitizer builds use -O1
# with line tables only: on a 2-core machine, compiling is most of make test.
test-release:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVINTOR_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -f tests/ui/package.json ]; then scripts/ui-tests $(BUILD); fi

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SAN_FLAGS) -DVINTOR_SANITIZE=ON -DVINTOR_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the whole suite. Nothing of ours is suppressed.
test-tsan:
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SAN_FLAGS) -DVINTOR_TSAN=ON -DVINTOR_BENCH=OFF >/dev/null
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang), each run for FUZZ_SECONDS from the seed corpus
# in tests/fuzz/corpus; not part of make test.
fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTOR_FUZZ=ON \
	  -DVINTOR_TESTS=OFF -DVINTOR_BENCH=OFF >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	scripts/fuzz $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The Windows program, cross-built: $(WINDOWS)/VintorFolderOrganizer.exe.
# With VINTOR_SIGN_PFX and VINTOR_SIGN_PASSWORD (a PKCS#12 certificate) the
# program, the uninstaller and the Setup are signed (scripts/sign-windows).
windows: deps
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS) --target vintor-organizer

# The Windows installer around it, NSIS:
# $(WINDOWS)/VintorFolderOrganizer-Setup-<version>.exe; its test alone
# (it is also part of test-windows).
.PHONY: windows-installer check-windows-installer
windows-installer: windows
	cmake --build $(WINDOWS) -j $(JOBS) --target windows-installer

check-windows-installer: windows-installer
	scripts/wine-installer-test $(WINDOWS)

check-packages: check-windows-installer

# The Windows unit tests, the end-to-end pass of the .exe against the Linux
# build's simulator and the installer's test, under Wine.
test-windows:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target pellaro-sim
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS) --target windows-tests windows-installer
	scripts/wine-tests $(WINDOWS) $(BUILD)

# The Linux package, from the Release build make test-release leaves:
# $(BUILD)/vintor-folder-organizer_<version>_<arch>.deb
.PHONY: deb test-deb check-packages
deb: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target vintor-organizer deb-files
	rm -f $(BUILD)/vintor-folder-organizer_*.deb
	cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/vintor-folder-organizer_*.deb

# lintian, the menu entry, an install into an empty root, the installed
# program serving its page, and a purge that leaves nothing.
test-deb: deb
	tests/packaging/deb_test.py $(BUILD)

# Every package built and checked.
check-packages: test-deb

bench: build
	bench/run $(BUILD)

screenshots: build
	scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(WINDOWS)
