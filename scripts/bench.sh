#!/usr/bin/env bash
# Sets up the machine, builds every benchmark in release mode and runs each one.
# Every benchmark prints "name: value" lines; ratios are measured side by side in
# the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per benchmark run: its path below build-bench/bench, then its arguments.
BENCHES=(
    http/bench_http_upload
    mainwin/bench_mainwin
    pipeline/bench_pipeline
    ftp/bench_ftp
    camera/bench_camera_ftp
    watcher/bench_watcher
    app/bench_app_responsiveness
    app/bench_app_photo_cost
    app/bench_big_card
    online/bench_time_to_online
    "online/bench_time_to_online --memory"
    online/bench_live_shooting
    app/bench_app_slow_service
    resize/bench_resize
    resize/bench_venue_link
)

bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=ON
targets=()
for bench in "${BENCHES[@]}"; do
    read -r -a words <<<"$bench"
    targets+=("$(basename "${words[0]}")")
done
cmake --build build-bench --target "${targets[@]}"

for bench in "${BENCHES[@]}"; do
    echo "# $bench"
    read -r -a words <<<"$bench"
    "build-bench/bench/${words[0]}" "${words[@]:1}"
done
