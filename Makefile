# make run   install what is missing, build (Release), run the controller in ./run
# make test  install what is missing, build with the sanitizers, run every test
# make bench build (Release) and run the benchmarks
# make build install what is missing and build (Release)

JOBS    ?= $(shell nproc)
RELEASE := build/release
DEBUG   := build/debug

.PHONY: all deps build build-debug run test bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

build-debug: deps
	cmake -S . -B $(DEBUG) -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_BENCH=OFF
	cmake --build $(DEBUG) -j $(JOBS)

test: build-debug
	cd $(DEBUG) && ctest --output-on-failure -j $(JOBS)

run: build
	@mkdir -p run/root
	cd run && VEXA_ROOT=$(CURDIR)/run/root $(CURDIR)/$(RELEASE)/src/VexaController

bench: build
	@for b in $$(find $(RELEASE)/bench -type f -name 'bench_*' -perm -u+x | sort); do \
		echo "== $$b"; $$b || exit 1; \
	done

clean:
	rm -rf build
