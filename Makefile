# Entry points: `make run` (install, build, start headless) and `make test` (install, build, run
# every test under AddressSanitizer and UndefinedBehaviorSanitizer).
.PHONY: deps build run test test-obs bench fuzz clean

JOBS ?= $(shell nproc)
# The python3 test programs leave no bytecode in the source tree.
export PYTHONDONTWRITEBYTECODE := 1
RELEASE := build/release
CHECK := build/asan
BENCH := build/bench
FUZZ := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := trackpad_datagram trackpad_json json_reader fast_lane_open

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

# Only the OBS cases (a fake obs-websocket server, and OBS Studio itself under Xvfb; the latter
# is skipped with its reason when OBS cannot start here). `make test` runs them too.
test-obs: deps
	@cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARIX_SANITIZE=ON \
	  -DTESSARIX_WERROR=ON >/dev/null
	@cmake --build $(CHECK) -j $(JOBS) --target tessarix obs_action_probe test_obs
	@scripts/netns-run ctest --test-dir $(CHECK) -L obs --output-on-failure

bench: deps
	@cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIX_TESTS=OFF \
	  -DTESSARIX_BENCH=ON >/dev/null
	@cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do echo "== $$b"; scripts/netns-run $$b || exit 1; done
	@echo "== bench/http_routes.sh"; scripts/netns-run bench/http_routes.sh $(BENCH)/src/main/tessarix
	@echo "== bench/h2.sh"; scripts/netns-run bench/h2.sh $(BENCH)/src/main/tessarix
	@echo "== bench/hostile.sh"; scripts/netns-run bench/hostile.sh $(BENCH)/src/main/tessarix

# Each fuzz target under AFL++ (instrumented by afl-g++, with ASan and UBSan) for FUZZ_SECONDS,
# starting from its seed corpus; fails when any target saved a crash.
fuzz: deps
	@CC=afl-gcc CXX=afl-g++ AFL_QUIET=1 cmake -S . -B $(FUZZ) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIX_SANITIZE=ON >/dev/null
	@AFL_QUIET=1 cmake --build $(FUZZ) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_AUTORESUME=1 \
	    afl-fuzz -V $(FUZZ_SECONDS) -m none -i tests/fuzz/corpus/$$t -o $(FUZZ)/findings/$$t \
	    -- $(FUZZ)/tests/fuzz/fuzz_$$t -runs=0 @@ >$(FUZZ)/findings-$$t.log 2>&1 || exit 1; \
	  crashes=$$(ls $(FUZZ)/findings/$$t/default/crashes 2>/dev/null | grep -vc README); \
	  echo "   $$crashes crashes"; [ "$$crashes" = 0 ] || exit 1; \
	done

clean:
	rm -rf build
