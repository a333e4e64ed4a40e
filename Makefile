# make run   builds if needed and starts the monitoring agent on http://127.0.0.1:7878/
# make test  installs what the tests need, builds Release and ASan+UBSan, runs every test
JOBS ?= $(shell nproc)

.PHONY: all build build-asan run test deps clean bench fuzz install uninstall
# make install / make uninstall: PREFIX (default ~/.local; /usr/local as root) and DESTDIR (staging).
PREFIX ?= $(HOME)/.local
DESTDIR ?=

all: build

deps:
	@bash scripts/deps.sh
	cd test/browser && npm ci --no-audit --no-fund --loglevel=error

build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=ON

build: build/build.ninja
	cmake --build build -j $(JOBS)

build-asan: build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

# Installs the Debian packages the build needs first, so it works on a fresh machine.
run:
	@bash scripts/deps.sh
	@$(MAKE) --no-print-directory build
	@echo "kovrad: open http://127.0.0.1:7878/ in the browser (Ctrl+C stops it)"
	./build/kovrad --bind 127.0.0.1 --port 7878

test: deps
	$(MAKE) build build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

install: build
	PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" BUILD="$(CURDIR)/build" bash scripts/install.sh install

uninstall:
	PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" bash scripts/install.sh uninstall

bench: build
	./build/bench/kovra-bench

# Fuzzes the tester's HTTP request reader with libFuzzer for FUZZ_SECONDS (clang only).
FUZZ_SECONDS ?= 60
fuzz: deps
	mkdir -p build-fuzz/corpus
	clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
	  test/tester/web/http_parse_fuzz.cpp tester/web/http_parse.cpp -o build-fuzz/http_parse_fuzz
	./build-fuzz/http_parse_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=70000 -timeout=10 \
	  build-fuzz/corpus test/tester/web/fuzz_seeds

clean:
	rm -rf build build-asan build-fuzz
