#!/bin/bash
# Installs what is missing, builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh run
bash scripts/build-deps.sh httplib
cmake --preset default
cmake --build --preset default -j"$(nproc)"
exec build/default/app/tempovar
