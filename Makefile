# Top-level commands: `make test` installs what is missing, builds every
# preset and runs every suite; CMake does the real work.
JOBS ?= $(shell nproc)
export JOBS
# fuzz: the fuzz targets built with libFuzzer replay their corpora and fuzz
# each target for a few seconds (VELM_FUZZ_BRIEF_SECONDS in the preset's cache).
# tsan: only the lock and concurrency tests, under ThreadSanitizer.
PRESETS := native win32 asan fuzz tsan
SUITES := $(addprefix test-,$(PRESETS))
# The leak checker is part of the sanitizer run.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FORMAT_DIRS := $(wildcard src include tests tools bench fuzz examples)

.PHONY: test deps demo-deps build $(SUITES) format lint clean dist

# Every suite runs even when an earlier one fails; the run fails if any did.
# The lint comes first: it is quick, and says what to fix.
test: deps
	@failed=""; passed=0; \
	if sh cmake/lint.sh $(FORMAT_DIRS); then passed=1; else failed=" lint"; fi; \
	for p in $(PRESETS); do \
	  if $(ASAN_ENV) sh cmake/suite.sh $$p; then passed=$$((passed + 1)); else failed="$$failed $$p"; fi; \
	done; \
	[ -z "$$failed" ] || echo "failed suites:$$failed"; \
	echo "suites: $$passed passed, $$(echo $$failed | wc -w) failed"; \
	[ -z "$$failed" ]

$(SUITES): test-%: deps
	$(ASAN_ENV) sh cmake/suite.sh $*

deps:
	@sh cmake/install-deps.sh

# What the native demo needs alone: a compiler, CMake and make.
demo-deps:
	@sh cmake/install-deps.sh demo

build: deps
	for p in $(PRESETS); do cmake --preset $$p && cmake --build --preset $$p -j$(JOBS) || exit 1; done

# The formatting of every source, shellcheck over the scripts and clang-tidy
# over src/, tools/ and tests/ (.clang-tidy),
# each finding with what to do about it.
lint: deps
	@sh cmake/lint.sh $(FORMAT_DIRS)

format:
	find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | \
	  xargs -0 -r clang-format -i

clean:
	rm -rf $(addprefix build/,$(PRESETS)) build/dist build/lint build/demo-native build/coverage

# Release kits in build/dist: the Debian packages of the native build, the zip
# of the win32 build, and a wheel of the Python package for each library.
dist: deps
	cmake --preset native && cmake --build --preset native -j$(JOBS) --target velm velmorix
	cmake --preset win32 && cmake --build --preset win32 -j$(JOBS) --target velm velmorix velmorix_msvc_import_lib
	rm -rf build/dist
	sh cmake/debs.sh build/native build/dist
	cd build/win32 && cpack -G ZIP -B ../dist
	rm -rf build/dist/_CPack_Packages
	sh cmake/wheel.sh . build/native/libvelmorix.so.1 build/dist
	sh cmake/wheel.sh . build/win32/velmorix.dll build/dist
	@ls -l build/dist

# The suites of the coverage preset, then the lines and branches of the
# library and the shell that they ran, file by file (gcovr). The library's
# lines are counted in the unit tests' copy of it: its other copy, the shared
# library, is built without the test hooks and its counters do not merge.
.PHONY: coverage
coverage: deps
	sh cmake/suite.sh coverage
	gcovr --root . --filter 'src/' --filter 'tools/' --exclude-directories '.*/velmorix_objects\.dir' \
	  --print-summary build/coverage

# Fuzzes every target for FUZZ_SECONDS each, FUZZ_JOBS at a time, and prints
# the executions of each; new inputs and crash inputs stay in build/fuzz/fuzz/.
FUZZ_SECONDS ?= 180
FUZZ_JOBS ?= 2
.PHONY: fuzz
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(JOBS)
	sh fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The optimised native build in build/bench, its benchmarks and timed processes
# beside coreutils, and the table of figures (BENCH_RUNS, BENCH_REPS, BENCH_WINE).
.PHONY: bench
bench: deps
	sh bench/run.sh

# The README's first command: the native shell on a fresh key folder in
# build/demo, built without the tests (preset demo) so that it needs only a
# compiler and CMake.
.PHONY: demo
demo: demo-deps
	cmake --preset demo
	cmake --build --preset demo -j$(JOBS) --target velm
	sh tools/velm/demo.sh build/demo-native/velm build/demo
