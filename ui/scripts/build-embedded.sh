#!/usr/bin/env bash
# Builds the front end into OUTDIR and writes the C++ source that embeds it; run by the
# windowed program's build. Installs the packages first when package-lock.json changed.
#   bash ui/scripts/build-embedded.sh OUTDIR OUTPUT.cc
set -euo pipefail
ui_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_dir="$1"
output="$2"
cd "$ui_dir"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx vite build --logLevel warn --outDir "$out_dir" --emptyOutDir
node scripts/embed.mjs "$out_dir" "$output"
