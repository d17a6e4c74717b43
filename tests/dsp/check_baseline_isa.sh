#!/usr/bin/env bash
# The plug-in must run on any x86-64 CPU: only the AVX2 and AVX-512 kernel objects (chosen at run time
# behind a CPU check) may contain VEX/EVEX-encoded instructions.
#   check_baseline_isa.sh OBJDUMP OBJECTS   (OBJECTS separated by ':')
set -u
objdump=$1
IFS=: read -r -a objects <<<"$2"
checked=0
bad=0
for obj in "${objects[@]}"; do
  case "$obj" in *avx2*|*avx512*) continue ;; esac
  checked=$((checked + 1))
  # AVX mnemonics start with v (vmovaps, vaddps, vzeroupper...); verr/verw are not AVX.
  hits=$("$objdump" -d --no-show-raw-insn "$obj" | awk -F'\t' 'NF >= 2 && $2 ~ /^v[a-z0-9]+/ && $2 !~ /^ver[rw]/ {print $2}' | sort | uniq -c | head -5)
  if [ -n "$hits" ]; then
    echo "FAIL: $obj contains wider-than-SSE2 instructions:"
    echo "$hits"
    bad=$((bad + 1))
  fi
done
probe=""
for obj in "${objects[@]}"; do case "$obj" in *avx2*) probe=$obj ;; esac; done
# The check itself must be able to see AVX: the AVX2 kernel has to show some.
if [ -n "$probe" ] && ! "$objdump" -d --no-show-raw-insn "$probe" | awk -F'\t' '$2 ~ /^v(add|mul|fmadd)/' | grep -q .; then
  echo "FAIL: no AVX instruction found in $probe: the check cannot see them"
  bad=$((bad + 1))
fi
echo "$checked baseline objects checked, $bad problems"
[ "$bad" -eq 0 ]
