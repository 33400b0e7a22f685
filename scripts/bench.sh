#!/usr/bin/env bash
# Sets up the machine, builds every benchmark in release mode and runs each one.
# Every benchmark prints "name: value" lines; ratios are measured side by side in
# the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per benchmark: its path below build-bench/bench.
BENCHES=(
    http/bench_http_upload
    mainwin/bench_mainwin
    pipeline/bench_pipeline
    ftp/bench_ftp
    watcher/bench_watcher
    app/bench_app_responsiveness
    online/bench_time_to_online
    app/bench_app_slow_service
    resize/bench_resize
)

bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=ON
targets=()
for bench in "${BENCHES[@]}"; do
    targets+=("$(basename "$bench")")
done
cmake --build build-bench --target "${targets[@]}"

for bench in "${BENCHES[@]}"; do
    echo "# $bench"
    "build-bench/bench/$bench"
done
