# Front door of the project. `make` builds, `make test` runs every test
# (plainly and under ASan+UBSan), `make run` boots a virtual router in a
# fresh sandbox and shows what it produced.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
DESTDIR ?= /tmp/quenlit-install

.PHONY: all deps build test test-plain test-asan run bench install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

run: build
	@RADIOS=$(RADIOS) SETTINGS="$(SETTINGS)" scripts/run-router.sh $(BUILD)

bench: build
	@scripts/run-bench.sh $(BUILD)

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix / >/dev/null
	@echo "the image skeleton is in $(DESTDIR) (docs/image.md)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
