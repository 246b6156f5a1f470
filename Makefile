# The two entry points: `make test` and (with the program) `make run`.
.PHONY: deps test bench run fuzz clean

# As many test jobs as the machine has processors (the build tool picks its own).
JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan -j$(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# The demo site is written once (into a temporary folder renamed at the end,
# so an interrupted run leaves none); later runs keep it, and the program's
# settings file, with the user's edits.
DEMO := build/release/demo
run: deps
	cmake --preset release
	cmake --build --preset release --target tolvex_d tvx_demo_site
	@if [ ! -d $(DEMO)/sites ]; then \
		rm -rf $(DEMO)/sites.new && \
		build/release/tools/tvx_demo_site $(DEMO)/sites.new build/release/app/img 1 1 >/dev/null && \
		mv $(DEMO)/sites.new $(DEMO)/sites; \
	fi
	build/release/app/bin/tolvex_d $(CURDIR)/$(DEMO)/sites

# Coverage-guided fuzzing of every reader of outside bytes, FUZZ_TIME seconds
# per harness.  Not part of CI: it needs clang and its fuzzer runtime, which
# it installs itself.
FUZZ_TIME ?= 60
FUZZ_FLAGS = -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
fuzz: deps
	apt-get install -y clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCH=OFF -DTVX_BUILD_FUZZ=ON \
		-DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build/fuzz --target tvx_fuzzers
	bash tests/fuzz/run.sh build/fuzz $(FUZZ_TIME)

clean:
	rm -rf build
