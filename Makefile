# Entry points: `make run` (install, build, start headless) and `make test` (install, build, run
# every test under AddressSanitizer and UndefinedBehaviorSanitizer, the memory bounds against a
# build of the program without them).
.PHONY: deps build run test test-obs bench fuzz clean

JOBS ?= $(shell nproc)
# The python3 test programs leave no bytecode in the source tree.
export PYTHONDONTWRITEBYTECODE := 1
RELEASE := build/release
CHECK := build/asan
PLAIN := build/plain
# The program without the sanitizer (below): 16 files a batch, since it has few compiles to spread,
# and without g++ 12's -Wmismatched-new-delete, a false alarm on every Asio coroutine frame once
# inlining sees both its allocation and its release.
PLAIN_FLAGS := -O1 -DNDEBUG -Wno-mismatched-new-delete
PLAIN_UNITY_BATCH := 16
BENCH := build/bench
FUZZ := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := trackpad_datagram trackpad_json json_reader fast_lane_open request_body client_message \
  page_request camera_unit

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/src/main/tessarix --headless

# Beside it the program alone without the sanitizer, for the cases that bound resident memory
# (the sanitizer's allocator keeps what is freed). Its compile is mostly the parse of the same
# headers at any optimisation level, so -O1 without debug information; it embeds the web
# interface that the sanitizer build has just built instead of building it again.
test: deps
	@cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARIX_SANITIZE=ON \
	  -DTESSARIX_WERROR=ON -DTESSARIX_PLAIN_BINARY=$(CURDIR)/$(PLAIN)/src/main/tessarix >/dev/null
	@cmake --build $(CHECK) -j $(JOBS)
	@cmake -S . -B $(PLAIN) -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=$(PLAIN_FLAGS)" \
	  -DTESSARIX_UNITY_BATCH=$(PLAIN_UNITY_BATCH) -DTESSARIX_TESTS=OFF \
	  -DTESSARIX_INTERFACE_DIST=$(CURDIR)/$(CHECK)/web-dist >/dev/null
	@cmake --build $(PLAIN) -j $(JOBS) --target tessarix
	@scripts/netns-run ctest --test-dir $(CHECK) --output-on-failure -j $(JOBS)

# Only the OBS cases (a fake obs-websocket server, and OBS Studio itself under Xvfb; the latter
# is skipped with its reason when OBS cannot start here). `make test` runs them too.
test-obs: deps
	@cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARIX_SANITIZE=ON \
	  -DTESSARIX_WERROR=ON >/dev/null
	@cmake --build $(CHECK) -j $(JOBS) --target tessarix obs_action_probe test_obs shell_test_server
	@scripts/netns-run ctest --test-dir $(CHECK) -L obs --output-on-failure

bench: deps
	@cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIX_TESTS=OFF \
	  -DTESSARIX_BENCH=ON >/dev/null
	@cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do echo "== $$b"; scripts/netns-run $$b || exit 1; done
	@echo "== bench/http_routes.sh"; scripts/netns-run bench/http_routes.sh $(BENCH)/src/main/tessarix \
	  $(BENCH)/bench/keepalive_client
	@echo "== bench/h2.sh"; scripts/netns-run bench/h2.sh $(BENCH)/src/main/tessarix
	@echo "== bench/hostile.sh"; scripts/netns-run bench/hostile.sh $(BENCH)/src/main/tessarix
	@echo "== bench/clipboard.sh"; scripts/netns-run bench/clipboard.sh $(BENCH)/src/main/tessarix
	@echo "== bench/first_frame.sh"; scripts/netns-run bench/first_frame.sh $(BENCH)/src/main/tessarix
	@echo "== bench/camera_stream.sh"; scripts/netns-run bench/camera_stream.sh $(BENCH)/src/main/tessarix
	@echo "== bench/computer_link_relay.sh"; scripts/netns-run bench/computer_link_relay.sh $(BENCH)/bench/link_relay_node
	@echo "== bench/computer_link_crossing.sh"; scripts/netns-run bench/computer_link_crossing.sh \
	  $(BENCH)/bench/link_relay_node $(BENCH)/bench/link_crossing_trace

# Each fuzz target under AFL++ for FUZZ_SECONDS, starting from its seed corpus (and its
# dictionary, where it has one), inside the test network namespace. Every library is instrumented
# with ASan and UBSan, and each program runs many inputs per process (persistent mode, inputs in
# shared memory). An input that passes the 1 s limit is saved as a hang only when it also passes
# 5 s: the first input of a fresh process pays for what the target makes once (client_message's
# state, up to a second on a loaded machine). Prints each target's figures; fails when any target
# saved a crash, which `$(FUZZ)/tests/fuzz/fuzz_<target> <file>` replays.
fuzz: deps
	@# A folder configured by the earlier recipe (afl-g++ as the compiler) cannot be reconfigured.
	@! grep -qs 'CMAKE_CXX_COMPILER:.*afl-' $(FUZZ)/CMakeCache.txt || rm -rf $(FUZZ)
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIX_SANITIZE=ON \
	  -DTESSARIX_AFL=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@mkdir -p $(FUZZ)/findings
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  rm -rf $(FUZZ)/tmp/$$t && mkdir -p $(FUZZ)/tmp/$$t; \
	  dictionary=tests/fuzz/dictionaries/$$t.dict; [ -f $$dictionary ] || dictionary=; \
	  TESSARIX_FUZZ_TMP=$(CURDIR)/$(FUZZ)/tmp/$$t \
	  ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0 \
	  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=0 \
	  AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
	  AFL_AUTORESUME=1 AFL_HANG_TMOUT=5000 scripts/netns-run afl-fuzz -V $(FUZZ_SECONDS) -m none -t 1000 \
	    -i tests/fuzz/corpus/$$t -o $(FUZZ)/findings/$$t $${dictionary:+-x $$dictionary} \
	    -- $(FUZZ)/tests/fuzz/fuzz_$$t >$(FUZZ)/findings-$$t.log 2>&1 || \
	    { tail -20 $(FUZZ)/findings-$$t.log; exit 1; }; \
	  stats=$(FUZZ)/findings/$$t/default/fuzzer_stats; \
	  awk -F' *: *' '/^(execs_per_sec|corpus_count|bitmap_cvg|saved_crashes|saved_hangs) / \
	    { print "   " $$1 " " $$2 }' $$stats; \
	  crashes=$$(awk -F' *: *' '/^saved_crashes /{ print $$2 }' $$stats); \
	  [ "$$crashes" = 0 ] || { echo "   crashes in $(FUZZ)/findings/$$t/default/crashes"; exit 1; }; \
	done

clean:
	rm -rf build
