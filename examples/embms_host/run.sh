#!/usr/bin/env bash
# The host session on a fresh machine: installs what is missing (the install
# step .ci/run uses), builds the library and embms_host, and runs it. The
# build is quiet: its output goes to build/<preset>.build.log, which is shown
# (its end) and named only when the build fails.
#
#   examples/embms_host/run.sh [--preset host|liblog] [embms_host arguments]
#
# The options come in any order. --preset liblog links the distribution's
# Android log library in place of our log stand-in. Every other argument goes
# to embms_host (see --help; a wrong one is reported by embms_host itself).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

usage() {
  echo "usage: $0 [--preset host|liblog] [embms_host arguments, see --help]" >&2
  exit 2
}

preset=host
host_args=()
while (($#)); do
  case "$1" in
    --preset)
      if (($# < 2)) || [[ "$2" == -* ]]; then
        echo "run.sh: --preset needs a name: host or liblog" >&2
        usage
      fi
      preset="$2"
      shift 2
      ;;
    --preset=*)
      preset="${1#--preset=}"
      shift
      ;;
    *)
      host_args+=("$1")
      shift
      ;;
  esac
done
case "$preset" in
  host | liblog) ;;
  *)
    echo "run.sh: unknown preset '$preset' (host or liblog)" >&2
    usage
    ;;
esac

bash "$root/.ci/install" "$preset"
cd "$root"
mkdir -p "build"
log="build/$preset.build.log"
if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build of preset $preset failed; its whole log: $root/$log" >&2
  exit 1
fi
exec "build/$preset/examples/embms_host" "${host_args[@]}"
