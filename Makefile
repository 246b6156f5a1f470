# The two entry points: `make test` and (with the program) `make run`.
.PHONY: deps test bench clean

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

clean:
	rm -rf build
