# Front door of the project. `make` builds, `make test` runs every test
# (plainly and under ASan+UBSan), `make run` boots a virtual router in a
# fresh sandbox and shows what it produced, `make plan [FROM=a.nv] TO=b.nv`
# what a change of settings would change on it. `make armhf` cross-builds for
# 32-bit ARM into build-armhf/ and `make test-armhf` runs the tests of that
# build under qemu-arm. `make ci` is what CI runs: `make test`, then the ARM
# build with its size budget and the suites of the areas where a 32-bit
# target differs.
JOBS ?= $(shell nproc)
# Tests wait on namespaces, daemons and their own processes much of the
# time: more of them at once than there are cores keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))
BUILD ?= build
ASAN_BUILD ?= build-asan
ARMHF_BUILD ?= build-armhf
# `make test-armhf ARMHF_SUITES="platform wan"` builds and runs the suites
# of those areas only (what CI runs); empty: every suite.
ARMHF_SUITES ?=
# A ctest -E pattern: those suites' tests whose names match are left out.
ARMHF_EXCLUDE ?=
DESTDIR ?= /tmp/quenlit-install

.PHONY: all deps build test test-plain test-asan ci run plan lab bench install clean deps-armhf armhf-configure armhf test-armhf

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(TEST_JOBS)

# The whole ARM suite would add about ten minutes on a 2-core machine, more
# than CI has room for; the settings store and file system, the boot tools
# and the WAN's counters and clock are where 32-bit faults were found. The
# hostile sweeps and kernel tests among them check nothing a word size
# changes, and they already ran natively.
ci: test
	@$(MAKE) --no-print-directory test-armhf ARMHF_SUITES="platform sysinit wan" \
	  ARMHF_EXCLUDE="Hostile|Live"

deps-armhf:
	@scripts/install-deps.sh armhf

# The static binary's stripped size is printed (and held to its budget)
# each time it is linked.
armhf-configure: deps-armhf
	@cmake -S . -B $(ARMHF_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DQN_BENCH=OFF >/dev/null

armhf: armhf-configure
	@cmake --build $(ARMHF_BUILD) -j $(JOBS)

ifeq ($(strip $(ARMHF_SUITES)),)
test-armhf: armhf
	@cd $(ARMHF_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)
else
test-armhf: armhf-configure
	@cmake --build $(ARMHF_BUILD) -j $(JOBS) --target service_size $(addprefix test_,$(ARMHF_SUITES))
	@cd $(ARMHF_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) \
	  -L '^($(subst $(eval) ,|,$(strip $(ARMHF_SUITES))))$$' \
	  $(if $(ARMHF_EXCLUDE),-E '$(ARMHF_EXCLUDE)')
endif

# Only what the run needs: the program and the preview, not every test.
run: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target service preview
	@RADIOS=$(RADIOS) DAEMONS=$(DAEMONS) SETTINGS="$(SETTINGS)" scripts/run-router.sh $(BUILD)

# What a change of settings would do: `make plan [FROM=a.nv] TO=b.nv` boots
# both (FROM: the factory settings when not given) and prints the plan.
plan: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target service preview
	@RADIOS=$(RADIOS) DAEMONS=$(DAEMONS) FROM="$(FROM)" TO="$(TO)" scripts/plan-router.sh $(BUILD)

lab: build
	@bash tests/lab/lab.sh $(BUILD) $(SETUP)

bench: build
	@scripts/run-bench.sh $(BUILD)

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix / >/dev/null
	@echo "the image skeleton is in $(DESTDIR) (docs/image.md)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(ARMHF_BUILD)
