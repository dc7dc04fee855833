#!/usr/bin/env bash
# Configures the "fuzz" preset, builds every fuzz target and runs each for a
# bounded time over its committed seed corpus. Fails when a target crashes,
# leaks, trips a sanitizer or does not build.
#
#   fuzz/run.sh [seconds per target, default 60]
#
# Environment: EMBMS_FUZZ_BUILD_DIR (default build/fuzz) and
# EMBMS_FUZZ_JOBS (parallel build jobs). New inputs found during a run go to a
# scratch directory; the committed seeds are never changed. Crash inputs are
# kept under <build dir>/artifacts/<target>/.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || [[ "${seconds}" -eq 0 ]]; then
  echo "usage: $0 [seconds per target > 0]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EMBMS_FUZZ_BUILD_DIR:-${root}/build/fuzz}"
targets=(zel_frame plmn zel_receiver kep_event)

cd "${root}"
cmake --preset fuzz -B "${build}"
cmake --build "${build}" ${EMBMS_FUZZ_JOBS:+-j "${EMBMS_FUZZ_JOBS}"} \
  --target "${targets[@]/#/fuzz_}"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
summary=()
for target in "${targets[@]}"; do
  binary="${build}/fuzz/fuzz_${target}"
  artifacts="${build}/artifacts/${target}"
  mkdir -p "${scratch}/${target}" "${artifacts}"
  log="${scratch}/${target}.log"
  echo "=== fuzz_${target}: ${seconds} s"
  set +e
  "${binary}" -max_total_time="${seconds}" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="${artifacts}/" "${scratch}/${target}" "${root}/fuzz/corpus/${target}" \
    >"${log}" 2>&1
  rc=$?
  set -e
  tail -n 25 "${log}"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "${log}" | tail -n 1)"
  if [[ ${rc} -ne 0 ]]; then
    status=1
    summary+=("fuzz_${target}: FAILED (exit ${rc}); artifacts in ${artifacts}")
  else
    summary+=("fuzz_${target}: ok, ${runs:-?} runs, ${rate:-?} exec/s")
  fi
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "${status}"
