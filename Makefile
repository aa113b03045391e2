# Newcomer entry points: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
ALL_TESTS_DIR ?= $(BUILD_DIR)/all-tests
FUZZ_BUILD_DIR ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := lod settings devicelists history hostframe usbreply
JOBS ?= $(shell nproc)
# Most tests spend their time waiting on simulated boards in real time, so two per core
# run at once. One that keeps a core busy by itself counts for two (ctest's PROCESSORS).
# No load limit (--test-load): on a machine that stays busy it would hold a test back
# for good.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
CTEST := ctest --output-on-failure -j$(TEST_JOBS)
# `make soak`: the soaks at factory length, serial and USB, in real time (hours).
SOAK_PORTS ?= 16
SOAK_BOARDS ?= 1000
SOAK_KILLS ?= 100
SOAK_SEED ?= 11

.PHONY: deps configure build test asan-build asan-test package soak fuzz run run-usb run-line clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Both builds' tests in one ctest run, so that the sanitized ones wait on their boards
# beside the others: a folder whose only content names the two builds' test folders.
test: build asan-build
	mkdir -p $(ALL_TESTS_DIR)
	printf 'subdirs("%s")\nsubdirs("%s")\n' $(abspath $(BUILD_DIR)) $(abspath $(ASAN_BUILD_DIR)) \
		>$(ALL_TESTS_DIR)/CTestTestfile.cmake
	cd $(ALL_TESTS_DIR) && $(CTEST)

# The window and end-to-end tests (CMakeLists.txt: TARSEL_ASAN_TESTS) built with
# AddressSanitizer and UndefinedBehaviorSanitizer; only their programs are built.
asan-build: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_ASAN=ON
	cmake --build $(ASAN_BUILD_DIR) -j$(JOBS) --target tarsel_asan_tests

asan-test: asan-build
	cd $(ASAN_BUILD_DIR) && $(CTEST)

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
