#!/usr/bin/env bash
# Runs every harness of a fuzz build for a bounded time from the seeds the
# system's writers produce: run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
bin=$build/tests/fuzz
work=$build/fuzz-work
rm -rf "$work/seeds"
mkdir -p "$work/seeds"
"$bin/fuzz_seed_writer" "$work/seeds"
status=0
for harness in "$bin"/fuzz_*; do
    name=$(basename "$harness")
    [ "$name" = fuzz_seed_writer ] && continue
    corpus=$work/corpus/$name
    mkdir -p "$corpus"
    [ -d "$work/seeds/$name" ] && cp -n "$work/seeds/$name"/* "$corpus"/ 2>/dev/null || true
    echo "== $name ($seconds s)"
    if ! (cd "$work" && "$harness" -max_total_time="$seconds" -rss_limit_mb=2048 \
            -malloc_limit_mb=512 -timeout=60 -print_final_stats=1 "$corpus" \
            > "$work/$name.log" 2>&1); then
        echo "   FAILED: see $work/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units" "$work/$name.log" || true
    fi
done
exit $status
