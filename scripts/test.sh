#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test of the project:
#   release   all native tests (engine, control, cli, ui rules, real streams, reliability)
#   debug     the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      the worker and command tests under ThreadSanitizer
#   fuzz      the differential fuzzer, for a bounded time (YVL_FUZZ_SECONDS, default 60)
#   win32     the Windows programs under Wine: the portable tests and the window tests
#   package   scripts/package.sh makes the .deb and the .zip, then their tests: lintian, an
#             install with dpkg into a throwaway root, the unpacked zip under Wine
# Give phase names to run only those (scripts/test.sh release win32).
set -uo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh all || exit 1

phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(release debug tsan fuzz win32 package)
jobs=$(nproc)
passed=0
failed=0
failures=()

run_phase() {
    local preset=$1
    shift
    local log=build/test-$preset.log
    echo "=== $preset: configure and build"
    if ! cmake --preset "$preset" "$@" >/dev/null || ! cmake --build --preset "$preset" -j"$jobs" >"$log.build" 2>&1; then
        tail -n 40 "$log.build"
        echo "=== $preset: build FAILED"
        failures+=("$preset (build)")
        failed=$((failed + 1))
        return
    fi
    run_tests "$preset"
}

# run_tests PRESET: runs the test preset and counts its results.
run_tests() {
    local preset=$1
    local log=build/test-$preset.log
    echo "=== $preset: test"
    ctest --preset "$preset" -j"$jobs" 2>&1 | tee "$log"
    local summary
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$summary" ]; then
        failures+=("$preset (no tests ran)")
        failed=$((failed + 1))
        return
    fi
    local nfail ntotal
    nfail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    ntotal=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + ntotal - nfail))
    failed=$((failed + nfail))
    [ "$nfail" -eq 0 ] || failures+=("$preset ($nfail failed)")
}

mkdir -p build
for phase in "${phases[@]}"; do
    case $phase in
        fuzz) run_phase fuzz -DYVL_FUZZ_SECONDS="${YVL_FUZZ_SECONDS:-60}" ;;
        release | debug | tsan | win32) run_phase "$phase" ;;
        package)
            echo "=== package: make the packages"
            if bash scripts/package.sh >build/test-package.log.build 2>&1; then
                cat build/test-package.log.build
                run_tests package
            else
                tail -n 40 build/test-package.log.build
                echo "=== package: packages FAILED"
                failures+=("package (packages)")
                failed=$((failed + 1))
            fi
            ;;
        *) echo "unknown phase: $phase" >&2; exit 2 ;;
    esac
done

echo
[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
