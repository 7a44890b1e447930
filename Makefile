# make run   install what is missing, build the development program (Release,
#            trusting the development master key made once in run/), run it
#            in ./run with stand-ins for the cloud, the I/O board, the panel,
#            the LEDs and the button, all on loopback and ptys
# make run-check  the same without a terminal: waits for every step of the
#            controller's main job, presses the button and claims it; exits
#            0, or 1 naming the first step that did not come
# make test  install what is missing, build with the sanitizers, run every test
# make test-board  the same tree cross-built for the board (32-bit mipsel),
#            every test run under qemu-user; ends with the program's size
# make bench build (Release) and run the benchmarks
# make bench-board  the same benchmarks cross-built in the board tree and run
#            once each under qemu-mipsel (the board's openssl beside them
#            under the same emulator where one stands beside)
# make build install what is missing and build (Release)

JOBS    ?= $(shell nproc)
RELEASE := build/release
DEBUG   := build/debug
BOARD   := build/board
DEV     := build/dev
DEV_MASTER := run/dev-master
BOARD_SYSROOT := $(CURDIR)/$(BOARD)/sysroot

.PHONY: all deps board-deps build build-debug build-board build-dev run run-check test test-board bench bench-board clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/install-node-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

build-debug: deps
	cmake -S . -B $(DEBUG) -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_BENCH=OFF
	cmake --build $(DEBUG) -j $(JOBS)

test: build-debug
	cd $(DEBUG) && ctest --output-on-failure -j $(JOBS)

board-deps:
	@scripts/install-deps.sh board
	@scripts/board-sysroot.sh $(BOARD_SYSROOT)

# Release: the board runs optimized code, and it runs faster under qemu.
# The benchmarks are built with the tests, so CI builds the tree that
# make bench-board runs.
build-board: board-deps
	cmake -S . -B $(BOARD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mipsel-linux-gnu.cmake \
		-DVEXA_BOARD_SYSROOT=$(BOARD_SYSROOT) -DCMAKE_BUILD_TYPE=Release \
		-DVEXA_SANITIZE=OFF -DVEXA_BENCH=ON
	cmake --build $(BOARD) -j $(JOBS)

test-board: build-board
	cd $(BOARD) && ctest --output-on-failure -j $(JOBS)
	@mipsel-linux-gnu-strip -o $(BOARD)/VexaController.stripped $(BOARD)/src/VexaController
	@echo "VexaController for the board (mipsel, stripped): $$(stat -c %s $(BOARD)/VexaController.stripped) bytes"

# The development master key, made once: its private half signs for the
# stand-in auth server, its record is built into the development program
# only (neither the release program nor the board's carries a master record).
$(DEV_MASTER).record:
	@mkdir -p run
	/usr/bin/python3 tests/peers/auth_server.py --make-master $(DEV_MASTER).pem $(DEV_MASTER).record

build-dev: deps $(DEV_MASTER).record
	cmake -S . -B $(DEV) -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF \
		-DVEXA_MASTER_KEY=$(CURDIR)/$(DEV_MASTER).record
	cmake --build $(DEV) -j $(JOBS) --target VexaController

run: build-dev
	@scripts/run-with-peers.py $(CURDIR)/$(DEV)/src/VexaController

run-check: build-dev
	@scripts/run-with-peers.py --check $(CURDIR)/$(DEV)/src/VexaController

bench: build
	@for b in $$(find $(RELEASE)/bench -type f -name 'bench_*' -perm -u+x | sort); do \
		echo "== $$b"; $$b || exit 1; \
	done

# Every bench_* program the tree builds, so a benchmark added anywhere runs
# without a list to keep.
bench-board: build-board
	@qemu=$$(command -v qemu-mipsel) && \
	for b in $$(find $(BOARD)/bench -type f -name 'bench_*' -perm -u+x | sort); do \
		echo "== $$b (qemu-mipsel)"; \
		env QEMU_LD_PREFIX=$(BOARD_SYSROOT) VEXA_EMULATOR=$$qemu $$qemu $$b || exit 1; \
	done

clean:
	rm -rf build
