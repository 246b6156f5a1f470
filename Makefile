# The two entry points: `make test` and (with the program) `make run`.
.PHONY: deps test bench fuzz clean

deps:
	@bash scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

bench: deps
	cmake --preset release
	cmake --build --preset release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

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
