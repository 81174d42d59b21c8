#!/usr/bin/env bash
# The OpenCL driver's stress check: batches of processes at once, each running rounds of context,
# queue, graphics-device probe, a fresh kernel built and run, and release, each process with an
# empty kernel cache of its own. Prints the failed processes out of all; exits 1 if any failed.
# Usage: bench/driver_stress.sh <driver_stress program> <kit vendors directory>
#        [processes per batch (12)] [batches (4)] [rounds (8)]
set -uo pipefail
program=$1 vendors=$2 processes=${3:-12} batches=${4:-4} rounds=${5:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
SECONDS=0
for batch in $(seq 1 "$batches"); do
  pids=()
  for process in $(seq 1 "$processes"); do
    cache="$work/cache-$batch-$process"
    mkdir "$cache"
    OCL_ICD_VENDORS="$vendors" POCL_CACHE_DIR="$cache" \
      "$program" "$rounds" > "$work/out-$batch-$process" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      failed=$((failed + 1))
      echo "batch $batch, process $((i + 1)) failed:"
      sed 's/^/  /' "$work/out-$batch-$((i + 1))" | tail -n 20
    fi
  done
done
total=$((processes * batches))
echo "driver stress: $failed of $total processes failed ($batches batches of $processes at once," \
     "$rounds rounds each, ${SECONDS} s)"
[ "$failed" -eq 0 ]
