# Entry points: `make run` (install, build, start headless) and `make test` (install, build, run
# every test under AddressSanitizer and UndefinedBehaviorSanitizer).
.PHONY: deps build run test bench clean

JOBS ?= $(shell nproc)
RELEASE := build/release
CHECK := build/asan
BENCH := build/bench

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/src/main/tessarix --headless

test: deps
	@cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARIX_SANITIZE=ON \
	  -DTESSARIX_WERROR=ON >/dev/null
	@cmake --build $(CHECK) -j $(JOBS)
	@scripts/netns-run ctest --test-dir $(CHECK) --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIX_TESTS=OFF \
	  -DTESSARIX_BENCH=ON >/dev/null
	@cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do echo "== $$b"; scripts/netns-run $$b || exit 1; done
	@echo "== bench/http_routes.sh"; scripts/netns-run bench/http_routes.sh $(BENCH)/src/main/tessarix

clean:
	rm -rf build
