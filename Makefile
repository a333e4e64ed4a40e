# make run   builds if needed and starts the main program
# make test  installs what the tests need, builds Release and ASan+UBSan, runs every test
JOBS ?= $(shell nproc)

.PHONY: all build build-asan run test deps clean bench

all: build

deps:
	@bash scripts/deps.sh

build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=ON

build: build/build.ninja
	cmake --build build -j $(JOBS)

build-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

run: build
	./build/kovra-gpu --worker --test cpu_mix --seconds 10

test: deps
	$(MAKE) build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench: build
	./build/bench/kovra-bench

clean:
	rm -rf build build-asan
