# The two entry points: `make test` and (with the program) `make run`.
.PHONY: deps test bench run clean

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

clean:
	rm -rf build
