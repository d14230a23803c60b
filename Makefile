# Set-up, build and test entry points. Every target installs what it needs first.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
CMAKE_FLAGS ?=
# Warnings as errors: off for a user's build and demo (a newer compiler's new warning must not stop
# them), on for the tests, whose builds set it for every target they depend on. Stated on every
# configure, so that it never sticks from an earlier one in the same build directory.
WERROR ?= OFF
# Only the commands' own output: no directory chatter from the nested makes.
BUILD_TOOL_FLAGS = -- --no-print-directory

.PHONY: all deps build build-asan test test-plain test-asan demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEMOOR_TESTS=ON -DBRINDLEMOOR_BENCH=OFF -DBRINDLEMOOR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) $(BUILD_TOOL_FLAGS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBRINDLEMOOR_SANITIZE=ON -DBRINDLEMOOR_TESTS=ON -DBRINDLEMOOR_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) $(BUILD_TOOL_FLAGS)

test-plain: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-asan: build-asan
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest -j $(JOBS) --output-on-failure

test: test-plain test-asan

# The test builds (and so .ci/run) treat warnings as errors; the value reaches build and build-asan.
test test-plain test-asan: WERROR = ON

# Only the program and the sibling programs it runs; the build's own lines go to a log that is
# shown whole when the build fails, and each step it announces to one short progress line.
# build-progress takes the shell's place, so that the SIGTERM make hands its recipe reaches the
# script that ends the build.
demo: deps
	@echo "make demo: building the client and the stand-in coordinator and node it runs (the first time about 5 minutes on 2 cores, less on more; log: $(BUILD)/demo-build.log)"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEMOOR_WERROR=OFF $(CMAKE_FLAGS) >/dev/null
	@exec scripts/build-progress $(BUILD)/demo-build.log cmake --build $(BUILD) -j $(JOBS) --target demo_programs $(BUILD_TOOL_FLAGS)
	@BRINDLEMOOR_BUILD_DIR="$(abspath $(BUILD))" scripts/demo

# A build directory of its own, so that the benchmark options never reach $(BUILD).
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEMOOR_TESTS=OFF -DBRINDLEMOOR_BENCH=ON -DBRINDLEMOOR_WERROR=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) $(BUILD_TOOL_FLAGS)
	@BRINDLEMOOR_BUILD_DIR="$(abspath $(BENCH_BUILD))" scripts/bench

fuzz: deps
	@scripts/fuzz

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) build-fuzz
