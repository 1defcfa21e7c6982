# Front door. `make demo` and `make test` set everything up on a fresh
# Debian 12 machine: missing packages, configure, build, run. A build tree is
# configured again whenever CMAKE_ARGS (or CXX) differ from what it was
# configured with (tools/configure.sh).
JOBS     ?= $(shell nproc)
BUILD    ?= build
GENERATOR = -G Ninja
CMAKE_ARGS ?=

.PHONY: all deps deps-test build test test-asan test-tsan test-windows test-socketcan bench bench-socketcan fuzz demo package package-windows install clean

all: build

deps:
	@tools/install-deps.sh build
	@tools/install-deps.sh relay

# A tree configured before the test tools were there is configured again.
deps-test:
	@INSTALL_DEPS_STALE_TREES="$(BUILD) build-asan build-tsan" tools/install-deps.sh build test

build: deps
	@tools/configure.sh $(BUILD) $(GENERATOR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Not the benches, nor the qemu guest (labels bench, socketcan-guest).
test: deps-test build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300 -LE '^(bench|socketcan-guest)$$'

# The suite under AddressSanitizer with UndefinedBehaviorSanitizer.
test-asan: deps-test
	@tools/configure.sh build-asan $(GENERATOR) -DVELMAR_SANITIZE=address,undefined -DVELMAR_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

# ThreadSanitizer, on everything that does not run inside Qt's own
# (uninstrumented) code.
test-tsan: deps-test
	@tools/configure.sh build-tsan $(GENERATOR) -DVELMAR_SANITIZE=thread -DVELMAR_WITH_QT=OFF -DVELMAR_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

# 32-bit Windows build (mingw-w64), its tests run under Wine.
# The GUI scenarios (tests/windows) take the Linux can-frame-player of the
# native build ($(BUILD)) to serve the virtual bus.
test-windows: build
	@tools/install-deps.sh windows
	@tools/configure.sh build-windows $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DVELMAR_WITH_QT=OFF -DVELMAR_BENCH=OFF -DVELMAR_LINUX_TOOLS=$(CURDIR)/$(BUILD)/tools
	cmake --build build-windows -j $(JOBS)
	mkdir -p build-windows/wineprefix
	@# One persistent wine server for the whole run, with the prefix and its
	@# background services set up before the first test: tests that start on
	@# a fresh prefix at the same moment race to create it, and services that
	@# a test started would hold its output pipe open. The server is ended
	@# however the run ends (an interrupt included).
	export WINEPREFIX=$(CURDIR)/build-windows/wineprefix WINEDEBUG=-all; \
	  trap 'wineserver -k 2>/dev/null' EXIT; trap 'exit 130' INT TERM; \
	  wineserver -p; wineboot -i </dev/null >/dev/null 2>&1; \
	  cd build-windows && ctest -j $(JOBS) --output-on-failure --timeout 300

# The Windows package: build-windows/Velmar-<version>-win32.zip with the
# programs, the plug-in, the host SDK library, a README and the sample drive
# (cmake/PackageWindows.cmake).
package-windows:
	@tools/install-deps.sh windows
	@tools/configure.sh build-windows $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DVELMAR_WITH_QT=OFF -DVELMAR_BENCH=OFF
	cmake --build build-windows -j $(JOBS) --target package-windows

# Our CAN layer against a Linux kernel's CAN stack and can-utils, in a
# throwaway qemu guest booting Debian's own kernel (software emulation): the
# ctest test socketcan_guest_checks. Here a missing prerequisite fails it
# rather than skip it, and so does a build tree without it.
test-socketcan: build
	@tools/install-deps.sh socketcan
	cd $(BUILD) && SOCKETCAN_GUEST_REQUIRED=1 ctest -L '^socketcan-guest$$' --no-tests=error --output-on-failure

# The whole system for about 30 seconds with no vehicle and no hardware
# (DEMO_SECONDS to change it); everything it makes lands in demo-output/.
# DEMO_PROFILE=samples/vehicles/van/van.profile runs it with a vehicle profile.
demo: build
	@tools/install-deps.sh demo
	tools/demo/run-demo.sh $(BUILD) demo-output

# A Debian package of the programs, the plug-in and the host SDK library;
# `make test` builds it and checks it with lintian (tests/package).
package: build
	@tools/install-deps.sh package
	cd $(BUILD) && cpack -G DEB

# Installs into PREFIX (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The benches are the ctest tests labelled bench (bench/CMakeLists.txt), one
# at a time, with their output. Each runs in a private, empty /dev/shm
# (tests/support/private-shm.sh), so that none of them touches this machine's
# shared record; where no mount namespace can be made, they run on the
# machine's own, and a skipped entry says so.
bench: build
	cd $(BUILD) && ctest -L '^bench$$' -j 1 --no-tests=error --verbose

# velmar-relay across a veth pair between two network namespaces, beside a
# plain UDP sender/receiver and ddsperf ping/pong (root; RELAY_BENCH_SECONDS).
RELAY_BENCH_SECONDS ?= 10
.PHONY: bench-relay
bench-relay: build
	bench/relay/run-relay-bench.sh $(BUILD) $(RELAY_BENCH_SECONDS)

# Capture rates on vcan0 in the guest, beside candump's.
bench-socketcan: build
	@tools/install-deps.sh socketcan
	tools/socketcan-guest/run-guest.sh --build $(BUILD) bench

# libFuzzer (clang, ASan+UBSan): each target for FUZZ_SECONDS (default 180),
# one after the other, on its seeds (a missing seed folder is no error) and a
# corpus of its own under build-fuzz/. A target not in fuzz/CMakeLists.txt is
# skipped with a message; a finding in any fails the run at the end.
FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?= decode_fuzz:fuzz/seeds candump_fuzz:fuzz/seeds-candump scenario_fuzz:fuzz/seeds-scenario dbc_fuzz:fuzz/seeds-dbc
fuzz: deps
	@tools/install-deps.sh fuzz
	@CXX=clang++ tools/configure.sh build-fuzz $(GENERATOR) -DVELMAR_WITH_QT=OFF -DVELMAR_BENCH=OFF \
	  -DVELMAR_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	@failed=""; \
	for entry in $(FUZZ_TARGETS); do \
	  target=$${entry%%:*}; seeds=$${entry#*:}; \
	  if ! grep -q "add_executable($$target " fuzz/CMakeLists.txt; then \
	    echo "fuzz: there is no $$target, skipped"; continue; \
	  fi; \
	  [ -d "$$seeds" ] || seeds=""; \
	  echo "fuzz: $$target for $(FUZZ_SECONDS) s"; \
	  mkdir -p build-fuzz/corpus-$$target; \
	  cmake --build build-fuzz -j $(JOBS) --target $$target && \
	  build-fuzz/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/$$target- build-fuzz/corpus-$$target $$seeds || failed="$$failed $$target"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: failed:$$failed"; exit 1; fi

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz demo-output
