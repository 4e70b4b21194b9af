#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan + UBSan, no Qt)
# and runs each for a while on a copy of its seed corpus in fuzz/corpus/, so
# that the repository is never written. Fails when any target finds an input
# that crashes it or breaks its property; that input is kept in
# build/fuzz/findings/<target>/ and can be replayed with
#   build/fuzz/fuzz/<target> FILE
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]      (default: 20 s, all targets)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(text_to_int_fuzzer register_image_fuzzer readout_decoding_fuzzer
             cluster_former_fuzzer vcd_reader_fuzzer program_job_fuzzer log_line_fuzzer)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build/fuzz/findings
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target" "$findings/$target"
    cp fuzz/corpus/"$target"/* "$work/$target/"
    log="$work/$target.log"
    echo "== $target: ${seconds} s"
    # -timeout catches a hang; the memory limits catch an allocation that grows
    # with something other than the input's size.
    if build/fuzz/fuzz/"$target" "$work/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
        -print_final_stats=1 -artifact_prefix="$findings/$target/" >"$log" 2>&1; then
        grep -E 'DONE|^stat::number_of_executed_units' "$log"
    else
        failed+=("$target")
        tail -n 40 "$log"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]} (inputs in $findings/)" >&2
    exit 1
fi
echo "fuzzing passed: ${targets[*]}"
