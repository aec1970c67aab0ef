# Thin wrappers around CMake; the README's two commands are `make demo` and `make test`,
# and `make check` is the inner loop beside them.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
DIST ?= dist
FUZZ_BUILD ?= build-fuzz
# `make fuzz` runs each target for FUZZ_SECONDS; `make test` replays the
# committed inputs and then tries FUZZ_TEST_RUNS more (a few seconds), always
# the same ones, so that a test run passes or fails the same way everywhere.
FUZZ_SECONDS ?= 60
FUZZ_TEST_RUNS ?= 10000
JOBS ?= $(shell nproc)
# Tests run twice as many at a time as there are processors: the end-to-end
# tests spend much of their time waiting on the programs and servers they start.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))

.PHONY: all deps build check test demo bench fuzz format clean release

all: build

deps:
	scripts/install-deps

# The release that e2e_test_release makes compiles the very objects of $(BUILD)
# (the same sources, flags and paths; only the version file differs), so with
# ccache in both (scripts/release uses it when present; scripts/install-deps
# installs it) it takes them from the cache instead of compiling them again.
$(BUILD)/build.ninja:
	launcher=$$(command -v ccache || true); \
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  $${launcher:+-DCMAKE_C_COMPILER_LAUNCHER=$$launcher -DCMAKE_CXX_COMPILER_LAUNCHER=$$launcher}

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON \
	  -DTARNWICK_BENCH=OFF -DCMAKE_UNITY_BUILD=ON

# The fast tests, for the inner loop: the release build, its unit tests and the
# end-to-end tests that take seconds. Left to `make test`: the release round trip
# (it builds the release program a second time), the fault-injection runs
# (hundreds of runs under strace each) and the `slow` label. Measured on two
# quiet processors: 41 s of tests, 44 s in all once the program is built. A fresh clone's first build adds a few minutes (the static
# curl and libzip are built once into build-deps/, then the program).
CHECK_SKIP ?= ^e2e_test_(release|faults|interrupted_.*)$$
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE slow -E '$(CHECK_SKIP)'

# Every test runs twice: on the release build, and under AddressSanitizer and
# UndefinedBehaviorSanitizer. Then each fuzz target runs briefly. Tests labelled
# `slow` (minutes of random kill rounds, the release made four times over) are
# left to `make fuzz`.
# The whole must take under 10 minutes on two processors from a fresh clone,
# with an empty ccache or none. Most of that is compiling: three builds of the
# program's sources (release, sanitizers, fuzz; the release that e2e_test_release
# makes takes the first one's objects from ccache), and on a fresh clone libcurl
# and libzip from Debian's source packages (cmake/static-deps). So the sanitizer
# and fuzz builds are -O1 with line tables only and compile each library's
# sources as one file (CMake's unity build; the release build keeps one object
# per source, so a missing include still fails there), the tests' own sources
# are compiled unoptimised and eight to a file in every build, the sanitizer
# build leaves out the benchmarks and fuzz/run builds only its targets. The
# libraries built from source are a step of the build, so that libcurl's
# configure script, which keeps one processor busy, runs beside the compiles.
# Measured on a quiet machine (`CI=true bash .ci/run`, fresh clone, empty
# ccache): static libraries and the release build together 173 s (built side by
# side; 333 s when the libraries were built first, at configure time), its tests
# 77 s, sanitizer build 81 s, its tests 99 s, fuzz 55 s: 490 s in all (526 s
# in a second run).
test: build $(ASAN_BUILD)/build.ninja
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE slow
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE slow
	FUZZ_RUNS=$(FUZZ_TEST_RUNS) FUZZ_SEED=1 FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_JOBS=$(JOBS) fuzz/run

# `make release VERSION=x.y.z [SIGNING_KEY=<secret key> RELEASE_PUBLIC_KEY=<public key>]`:
# the release archive, its checksum file (and with the keys its signature) and the
# Debian package in $(DIST)/ (scripts/release says what each holds).
release: deps
	@if [ -z "$(VERSION)" ]; then echo "usage: make release VERSION=x.y.z" >&2; exit 2; fi
	RELEASE_BUILD=$(RELEASE_BUILD) DIST=$(DIST) JOBS=$(JOBS) SIGNING_KEY='$(SIGNING_KEY)' \
	  RELEASE_PUBLIC_KEY='$(RELEASE_PUBLIC_KEY)' scripts/release '$(VERSION)'

demo: build
	scripts/demo $(BUILD)/tarnwick

bench: build
	bench/run $(BUILD)/tarnwick

# The long random searches for faults: the tests labelled `slow` on the release
# build, then each fuzz target for FUZZ_SECONDS.
fuzz: build
	cd $(BUILD) && ctest --output-on-failure -L slow
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_JOBS=$(JOBS) fuzz/run

format:
	find src tools tests bench fuzz -name '*.cc' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
