# Everything a newcomer needs: `make run` and `make test` install what is missing, configure,
# build, then start the program or run the whole suite.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target: `make fuzz` explores, `make fuzz-ci` checks the committed corpus.
FUZZ_SECONDS ?= 600
FUZZ_CI_SECONDS ?= 15
JOBS       ?= $(shell nproc)
# Warnings are errors in CI (CI=true), plain warnings on a developer's machine.
WERROR     := $(if $(filter true 1,$(CI)),ON,OFF)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

.PHONY: deps configure build run test test-asan test-tsan bench screenshots web-screenshots clean \
    install package package-test fresh-test \
    fuzz fuzz-ci fuzz-build fuzz-seeds format-check

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/corvane

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every tracked C++ source as clang-format writes it (the suite checks it too: the test `format`).
format-check:
	bash scripts/check-format.sh

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF -DCORVANE_WERROR=$(WERROR) \
	    $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The transfer, peer-service, HTTP and web-service suites, whose threads share entries, streams,
# the peer map, connections and the browsers' channel queues, and the settings window writing
# what those threads read, under ThreadSanitizer.
TSAN_TESTS := transfer_tests core_tests core_service_tests http_tests net_tests settings_race_tests \
    web_service_tests
TSAN_PATTERN := ^(transfer_tests|core_tests|core_service_tests|http_tests|net_tests|settings_race_tests|web_service_tests)$$
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCORVANE_SANITIZE_THREAD=ON -DCORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	# die_after_fork=0: a test starts `ip` (fork, then exec at once) while the core's threads run.
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$(CURDIR)/tests/support/tsan.supp" \
	    ctest --output-on-failure -j $(JOBS) -R '$(TSAN_PATTERN)'

# Transfer throughput against plain socket pipes, and the HTTP framework against nginx, in
# network namespaces of their own: needs root.
# Not part of `test`, nor of CI. A Release build of its own, so the test build stays as it is;
# ROUNDS=n sets the number of interleaved rounds per figure (default 7).
bench:
	@if [ "$$(id -u)" -ne 0 ]; then \
	    echo "make bench must run as root: it builds network namespaces for its traffic" >&2; \
	    exit 1; \
	fi
	@$(MAKE) --no-print-directory deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target transfer_bench window_bench thumbnail_bench zip_bench http_bench
	$(BENCH_BUILD)/bench/window_bench
	$(BENCH_BUILD)/bench/thumbnail_bench
	$(BENCH_BUILD)/bench/zip_bench $(if $(ROUNDS),--rounds $(ROUNDS))
	$(BENCH_BUILD)/bench/transfer_bench $(if $(ROUNDS),--rounds $(ROUNDS))
	$(BENCH_BUILD)/bench/http_bench $(if $(ROUNDS),--rounds $(ROUNDS))

# The parsers of what peers and browsers send, each under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build of its own that builds only what they link.
# `make fuzz` runs each target FUZZ_SECONDS (FUZZ_PARALLEL=n: n at a time) on a corpus in
# $(FUZZ_BUILD)/fuzz-corpus that grows; `make fuzz-ci` runs each FUZZ_CI_SECONDS on the committed
# corpus (fuzz/corpus). Either fails on a crash, a leak, a timeout or a failed oracle, and keeps
# the input in $(FUZZ_BUILD)/fuzz-artifacts.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCORVANE_FUZZ=ON -DBUILD_TESTING=OFF \
	    -DCORVANE_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) explore $(FUZZ_TARGETS)

fuzz-ci: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_CI_SECONDS) check $(FUZZ_TARGETS)

# Writes the seed corpora again from the project's own writers (they are committed).
fuzz-seeds: fuzz-build
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_seeds
	rm -rf fuzz/corpus
	$(FUZZ_BUILD)/fuzz/fuzz_seeds fuzz/corpus

# The chat view, the window, the selector and the QR view in both themes, and the real program
# under Xvfb, as PNG files in $(BUILD)/screenshots/, for a person to look at.
screenshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target widget_shots window_shots selector_shot \
	    screen_grab corvane
	mkdir -p $(BUILD)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/tests/widgets/widget_shots $(BUILD)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/tests/ui/window_shots $(BUILD)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/tests/widgets/selector_shot $(BUILD)/screenshots/selector.png
	@if [ "$$(id -u)" -eq 0 ]; then sh scripts/screenshot-program.sh $(BUILD) $(BUILD)/screenshots/program.png; \
	else echo "program.png needs root (a network namespace for the real program)"; fi

# The web page in chromium against the real program (in a network namespace of its own, so
# root only): every view on a phone and a desktop, light and dark, as docs/screenshots/web-*.png.
web-screenshots: build
	tests/support/isolated.sh tests/support/in-netns.sh node tests/web/screenshots.mjs \
	    --settings $(BUILD)/tests/web/web-test.json --out $(CURDIR)/docs/screenshots

# The program, its menu entry, its icon and its description under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the build: $(BUILD)/corvane_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# The package installed by apt into a fresh Debian 12 and started there under Xvfb, inside a
# network namespace of its own: root only (chroot, mounts, the namespace).
package-test:
	@if [ "$$(id -u)" -ne 0 ]; then \
	    echo "make package-test must run as root: it builds a chroot and a network namespace" >&2; \
	    exit 1; \
	fi
	@$(MAKE) --no-print-directory package
	bash tests/package/install-test.sh $(BUILD)

# The README's set-up on a fresh Debian 12: the committed project cloned into a new system made
# from this machine's apt sources, scripts/install-deps.sh there, then `make test`; prints the
# suite's closing summary. Root only (chroot, mounts). Not part of CI: run it whenever the
# dependencies, the build or the test set-up change.
fresh-test:
	@if [ "$$(id -u)" -ne 0 ]; then \
	    echo "make fresh-test must run as root: it builds a chroot with mounts" >&2; \
	    exit 1; \
	fi
	bash tests/package/fresh-test.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
