#!/usr/bin/env bash
# Smoke test of the host tools: quorvel-scan reports every sample, rejects bad files and
# arguments with an error (never a crash); quorvel-bench runs a tiny corpus.
# usage: check_tools.sh <quorvel-scan> <quorvel-bench> <samples dir>
set -uo pipefail
scan=$1 bench=$2 samples=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

reports=$("$scan" --formats 0x27fff "$samples"/*.png) || fail "scanning the samples"
n_samples=$(ls "$samples"/*.png | wc -l)
n_reports=$(grep -c '"schemaVersion":2' <<<"$reports")
[ "$n_samples" -gt 0 ] && [ "$n_reports" -eq "$n_samples" ] || fail "$n_reports reports for $n_samples samples"

# Gray and colour PNM, with a comment and 16-bit samples.
{ printf 'P5\n# comment\n64 48\n255\n'; head -c 3072 /dev/zero | tr '\0' '\200'; } >"$tmp/ok.pgm"
{ printf 'P6 64 48 65535\n'; head -c 18432 /dev/zero | tr '\0' '\377'; } >"$tmp/ok.ppm"
for f in ok.pgm ok.ppm; do
  "$scan" "$tmp/$f" | grep -q '"schemaVersion":2' || fail "no report for $f"
done

# The JPEG photo, in each output form: json one report per line, text one line per barcode.
jpeg="$samples/ean13-photo.jpg"
"$scan" "$jpeg" | grep -q '"text":"9780201379624"' || fail "no read of the JPEG photo"
out=$("$scan" --format json "$jpeg" "$samples/code128.png") || fail "--format json"
[ "$(wc -l <<<"$out")" -eq 2 ] && [ "$(grep -c '^{"elapsedMs".*"schemaVersion":2}$' <<<"$out")" -eq 2 ] ||
  fail "--format json: $out"
out=$("$scan" --format text "$jpeg") || fail "--format text"
[ "$out" = "$(grep '^EAN13 ' <<<"$("$scan" "$jpeg")")" ] && grep -q '^EAN13 "9780201379624" (' <<<"$out" ||
  fail "--format text: $out"
out=$("$scan" --format text --formats 0x27fff "$jpeg" "$samples/code128.png") || fail "--format text, two files"
grep -q "^$jpeg: EAN13 " <<<"$out" && grep -q "^$samples/code128.png: Code128 " <<<"$out" ||
  fail "--format text, two files: $out"

# A truncated JPEG: one error line naming the file, exit status 1, and the next file scanned.
head -c 9000 "$jpeg" >"$tmp/cut.jpg"
"$scan" --format text "$tmp/cut.jpg" "$jpeg" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ $rc -eq 1 ] || fail "truncated JPEG: exit status $rc"
[ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q "^quorvel-scan: $tmp/cut.jpg: .*Premature end" "$tmp/err" ||
  fail "truncated JPEG: error '$(cat "$tmp/err")'"
grep -q 'EAN13 "9780201379624"' "$tmp/out" || fail "the file after a truncated JPEG was not scanned"

# Broken inputs: an error message and exit status 1.
head -c 3000 "$samples/qr-tilted.png" >"$tmp/truncated.png"
head -c 30 "$samples/qr-tilted.png" >"$tmp/header-only.png"
head -c 200 "$jpeg" >"$tmp/header-only.jpg"
printf 'P5\n4 3\n255\nabc' >"$tmp/truncated.pgm"
printf 'P6\n99999999 99999999\n255\n' >"$tmp/huge.ppm"
printf 'P5\n4 3\n0\n' >"$tmp/maxval.pgm"
printf 'P5\n-4 3\n255\n' >"$tmp/negative.pgm"
printf 'hello' >"$tmp/text.png"
: >"$tmp/empty.pgm"
for f in truncated.png header-only.png header-only.jpg truncated.pgm huge.ppm maxval.pgm negative.pgm text.png empty.pgm missing.png; do
  "$scan" "$tmp/$f" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 1 ] || fail "$f: exit status $rc"
  [ -s "$tmp/err" ] || fail "$f: no error message"
done

# Bad arguments: usage error 2.
for args in "--format xml x.png" "--tier bogus x.png" "--formats 0x100000000 x.png" "--options -1 x.png" "--formats" ""; do
  # shellcheck disable=SC2086
  "$scan" $args >/dev/null 2>&1
  rc=$?
  [ $rc -eq 2 ] || fail "arguments '$args': exit status $rc"
done

"$bench" --tiers medium,low --count 1 --levels clean,perspective --symbologies EAN13,QRCode >"$tmp/bench" 2>/dev/null ||
  fail "quorvel-bench"
grep -q '^all  *all  *medium  *4 ' "$tmp/bench" || fail "quorvel-bench summary: $(cat "$tmp/bench")"
echo "tools ok"
