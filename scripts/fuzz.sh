#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) into build-fuzz/ and runs each for
# the given number of seconds (default 60) on its seed corpus; `scripts/fuzz.sh 3600 fuzz_access`
# runs only the targets named. The corpus grown by a run is kept in build-fuzz/corpus/, crashing inputs
# in build-fuzz/artifacts/<target>/. Fails when a target found a crash, a leak or a sanitizer report.
# The Release build in build/ is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_translator fuzz_pathini fuzz_template fuzz_gridlayout fuzz_numbers
                                     fuzz_restorecheck fuzz_access)
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWHARFTOLL_FUZZ=ON \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Asia/Shanghai
# Leaks of the libraries below the program that keep their allocations for the life of the process.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/cmake/lsan-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The first frame of a crash report that is neither the sanitizer's nor the C library's.
first_frame() {
    grep -E '^ *#[0-9]+ 0x' "$1" | grep -vE 'libclang_rt|asan_|ubsan_|__interceptor|/libc\.so|libc-start|libstdc\+\+' | head -n 1
}
failed=()
known=()
for t in "${targets[@]}"; do
    work=build-fuzz/corpus/$t
    artifacts=build-fuzz/artifacts/$t
    mkdir -p "$work" "$artifacts"
    cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
    case $t in
        fuzz_access) cp -n tests/fixtures/*.mdb "$work"/ ;;
        fuzz_restorecheck)
            [ -f "$work"/station.mdb ] || { cat data/schema.sql data/seed.sql | sqlite3 "$work"/station.mdb; } ;;
    esac
    echo "== $t: ${seconds} s"
    # mdbtools' library crashes on damaged Access files (see fuzz/findings/): the Access reader's target
    # keeps going after a crash, and a crash whose first frame is in that library is listed as known;
    # any other crash, in our code or elsewhere, fails as it does for every target.
    extra=()
    [ "$t" = fuzz_access ] && extra=(-fork=1 -ignore_crashes=1 -ignore_ooms=0 -ignore_timeouts=0)
    if ! build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=400000 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 "${extra[@]}" "$work" > "build-fuzz/$t.log" 2>&1 ||
       [ "$t" = fuzz_access ]; then
        bad=0
        for a in "$artifacts"/*; do
            [[ -f "$a" && "$a" != *.report ]] || continue
            build-fuzz/fuzz/"$t" "$a" > "$a.report" 2>&1 || true
            if [ "$t" = fuzz_access ] && first_frame "$a.report" | grep -q 'libmdb\.so'; then
                known+=("$t: $(basename "$a") in $(first_frame "$a.report" | sed -E 's/.* in ([^ ]+) .*/\1/')")
            else
                bad=1
            fi
        done
        # A run that failed without leaving an input (a leak at the end, say) fails too.
        if [ $bad -eq 1 ] || { [ "$t" != fuzz_access ] && [ -z "$(ls -A "$artifacts")" ]; }; then
            failed+=("$t")
            tail -n 60 "build-fuzz/$t.log"
        fi
    fi
    { grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "build-fuzz/$t.log" || true
      grep -E "^#[0-9]+: cov" "build-fuzz/$t.log" | tail -n 1 || true; } | tr '\n' ' '
    echo
done
for k in "${known[@]}"; do echo "known crash inside mdbtools' library: $k"; done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
    exit 1
fi
