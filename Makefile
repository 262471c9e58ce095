# make run: set up, build and start the launcher.  make test: set up and run every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps build build-test run test unit asan fuzz vitest e2e bench demo windows windows-test clean

all: build

deps:
	tools/install-deps

# CMake builds the page itself (its remote address differs between product and test builds).
build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C build

run: build
	./build/zarn

build-test: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TEST_BUILD=ON >/dev/null
	ninja -C build-test

# Every suite; stops at the first that fails.
test: deps
	tools/run-tests

unit: build-test
	cd build-test && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_TEST_BUILD=ON -DZARN_SANITIZE=ON >/dev/null
	ninja -C build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	tools/run-fuzzers

vitest: deps
	cd ui && npm test --silent

e2e: build-test
	tools/run-e2e

# The test build against loopback fixtures, on your desktop; stops all of it when the window closes.
demo: build-test
	node tools/demo.mjs

bench: build build-test
	tools/run-benchmarks

# The Windows x86-64 form, cross-built with mingw-w64 (test settings, like build-test).
windows: deps
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TEST_BUILD=ON \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
	ninja -C build-windows

# Its tests under wine (the wine server is started once and stopped after).
windows-test: windows build-test
	tools/run-windows-tests

clean:
	rm -rf build build-test build-asan build-fuzz build-windows ui/dist
