#!/usr/bin/env bash
# scripts/demo as a person runs it, with its build and its three programs
# stood in for by small scripts: it passes its options to the camera host,
# lists exactly the pictures this run wrote (none of an earlier run's, also
# with --out), and fails when one of the programs fails.
#   usage: demo_listing_test.sh SOURCE_ROOT
set -uo pipefail
src=$1
t=$(mktemp -d "${TMPDIR:-/tmp}/demo-listing.XXXXXX")
trap 'rm -rf "$t"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkdir -p "$t/scripts" "$t/bin" "$t/build/default/tools/camera-host" "$t/build/default/tools/pano-run" \
  "$t/build/default/tools/fp-demo" "$t/build/default/camera-host" "$t/build/default/fp-demo" "$t/D"
cp "$src/scripts/demo" "$t/scripts/demo"
printf '#!/bin/sh\nexit 0\n' > "$t/scripts/setup"
printf '#!/bin/sh\nexit 0\n' > "$t/bin/cmake"
# The camera host writes one picture where --out says (its own default
# otherwise) and records its arguments.
cat > "$t/build/default/tools/camera-host/camera-host" <<'HOST'
#!/usr/bin/env bash
out=$(dirname "$0")/../../camera-host
while [ $# -gt 0 ]; do [ "$1" = --out ] && out=$2; shift; done
printf 'BM' > "$out/night_output.bmp"
exit "${HOST_STATUS:-0}"
HOST
cat > "$t/build/default/tools/pano-run/pano-run" <<'PANO'
#!/bin/sh
printf 'BM' > "$1"
PANO
cat > "$t/build/default/tools/fp-demo/fp-demo" <<'FP'
#!/bin/sh
printf 'BM' > "$(dirname "$0")/../../fp-demo/fp-demo.bmp"
FP
chmod +x "$t/scripts/demo" "$t/scripts/setup" "$t/bin/cmake" "$t"/build/default/tools/*/*

# Pictures of an earlier run, each beside a name this run writes again.
for f in camera-host/earlier.bmp camera-host/night_output.bmp fp-demo/earlier.bmp panorama_earlier.bmp; do
  printf 'BM' > "$t/build/default/$f"
done
printf 'BM' > "$t/D/earlier.bmp"
touch -d '1 hour ago' "$t"/build/default/*/*.bmp "$t"/build/default/*.bmp "$t/D/earlier.bmp"

listing() { sed -n '/^pictures of this run:$/,$p' | tail -n +2 | sed "s|^$t/||" | sort; }

out=$(PATH="$t/bin:$PATH" "$t/scripts/demo" 2>&1)
status=$?
[ $status -eq 0 ] || fail "demo exited $status: $out"
want=$(printf '%s\n' build/default/camera-host/night_output.bmp build/default/fp-demo/fp-demo.bmp \
  build/default/panorama.bmp build/default/panorama_cut.bmp | sort)
got=$(echo "$out" | listing)
[ "$got" = "$want" ] || fail "listed without --out:"$'\n'"$got"$'\n'"wanted:"$'\n'"$want"

touch -d '1 hour ago' "$t"/build/default/*/*.bmp "$t"/build/default/*.bmp
out=$(PATH="$t/bin:$PATH" "$t/scripts/demo" --shot night --out "$t/D" 2>&1)
status=$?
[ $status -eq 0 ] || fail "demo --out exited $status: $out"
want=$(printf '%s\n' D/night_output.bmp build/default/fp-demo/fp-demo.bmp build/default/panorama.bmp \
  build/default/panorama_cut.bmp | sort)
got=$(echo "$out" | listing)
[ "$got" = "$want" ] || fail "listed with --out:"$'\n'"$got"$'\n'"wanted:"$'\n'"$want"

out=$(HOST_STATUS=1 PATH="$t/bin:$PATH" "$t/scripts/demo" 2>&1)
[ $? -ne 0 ] || fail "a failing camera host did not fail the demo"

[ $fails -eq 0 ] && echo "demo listing: all cases pass"
[ $fails -eq 0 ]
