#!/usr/bin/env bash
# The host session on a fresh machine: installs what is missing (the install
# step .ci/run uses), builds the library and embms_host, and runs it.
#
#   examples/embms_host/run.sh [--preset host|liblog] [embms_host arguments]
#
# --preset liblog links the distribution's Android log library in place of our
# log stand-in. Every other argument goes to embms_host (see --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
preset=host
if [[ "${1:-}" == "--preset" ]]; then
  preset="${2:?--preset needs a name}"
  shift 2
fi
case "$preset" in
  host) bash "$root/.ci/install" host ;;
  liblog) bash "$root/.ci/install" liblog ;;
  *) echo "unknown preset $preset (host or liblog)" >&2; exit 2 ;;
esac
cd "$root"
mkdir -p "build"
if ! cmake --preset "$preset" >"build/$preset.configure.log" 2>&1; then
  cat "build/$preset.configure.log" >&2
  exit 1
fi
cmake --build --preset "$preset"
exec "build/$preset/examples/embms_host" "$@"
