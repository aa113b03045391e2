#!/usr/bin/env bash
# Starts the tool from a build folder (argument: the build folder).
set -euo pipefail
build_dir=${1:-build}
exec "$build_dir/bin/tarsel-download"
