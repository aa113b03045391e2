# Newcomer entry points: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := lod settings devicelists history hostframe usbreply
JOBS ?= $(shell nproc)
# Tests run as many at once as there are cores; one that keeps a core busy by itself
# counts for two (ctest's PROCESSORS).
TEST_JOBS ?= $(JOBS)
# `make soak`: the soaks at factory length, serial and USB, in real time (hours).
SOAK_PORTS ?= 16
SOAK_BOARDS ?= 1000
SOAK_KILLS ?= 100
SOAK_SEED ?= 11
# The tests that drive the window, its widgets and the download threads (closing the
# window while ports run among them), built and run a second time under AddressSanitizer.
ASAN_TESTS := tst_endtoend tst_usbendtoend tst_mainwindow tst_mainwindowsetup tst_portwidgets
empty :=
space := $(empty) $(empty)

.PHONY: deps configure build test asan-test package soak fuzz run run-usb run-line clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(TEST_JOBS)
	$(MAKE) asan-test

asan-test: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_ASAN=ON
	nice cmake --build $(ASAN_BUILD_DIR) -j$(JOBS) --target $(ASAN_TESTS)
	cd $(ASAN_BUILD_DIR) && ctest --output-on-failure -j$(TEST_JOBS) -R '^($(subst $(space),|,$(ASAN_TESTS)))(_[0-9]+)?$$'

# The Debian package for factory PCs, in the build folder: tarsel-download_<version>_amd64.deb
# (`make test` builds it again in a folder of its own and installs it into a scratch root).
package: build
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

# Each soak at factory length with kills and seeded faults, then its table of figures.
soak: build
	status=0; \
	for mode in "" --usb; do \
		$(BUILD_DIR)/bin/tarsel-soak $$mode --ports $(SOAK_PORTS) --boards $(SOAK_BOARDS) \
			--seed $(SOAK_SEED) --kill $(SOAK_KILLS) || status=1; \
	done; \
	exit $$status

# libFuzzer with clang: each target starts from its seeds in fuzz/corpus/<name> and grows
# its corpus in the build folder; an input that fails lands in fuzz/crashes/<name>/, where
# `make test` replays it from then on (commit it with the fix).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$t fuzz/crashes/$$t && \
		$(FUZZ_BUILD_DIR)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
			-artifact_prefix=fuzz/crashes/$$t/ $(FUZZ_BUILD_DIR)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# `make run LANGUAGE=zh` (or en) picks the window's language for this start; only a value
# given on the make command line counts, not gettext's LANGUAGE of the environment.
run: build
	TARSEL_LANGUAGE=$(if $(filter command line,$(origin LANGUAGE)),$(LANGUAGE)) ./scripts/run-demo.sh $(BUILD_DIR)

run-usb: build
	TARSEL_LANGUAGE=$(if $(filter command line,$(origin LANGUAGE)),$(LANGUAGE)) ./scripts/run-demo.sh $(BUILD_DIR) usb

# The demo station with the line view beside it on http://127.0.0.1:$(LINE_PORT)/, reading
# the demo's production log; the line view ends with the station.
LINE_PORT ?= 8080
run-line: build
	mkdir -p $(BUILD_DIR)/demo
	$(BUILD_DIR)/bin/tarsel-line --listen 127.0.0.1:$(LINE_PORT) --logs $(BUILD_DIR)/demo & line=$$!; \
	trap "kill $$line" EXIT; \
	TARSEL_LANGUAGE=$(if $(filter command line,$(origin LANGUAGE)),$(LANGUAGE)) ./scripts/run-demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
