#!/usr/bin/env bash
# The stage folders of native-core/ include only the stages of their row in docs/structure.md
# ("Where native code lives"), and every test file of tests/native/<stage>/ is named after a
# file of native-core/<stage>/ (<file>_test.cpp, <file>_<part>_test.cpp, or the same with
# _kernel before _test). Lists every include and every name that breaks it.
set -euo pipefail
root="$1"

# What each stage may include besides itself.
allowed() {
  case "$1" in
    image) echo "" ;;
    localizers | decoders) echo "image" ;;
    line_scanners | region) echo "image decoders" ;;
    *) echo "unknown" ;;
  esac
}

status=0
for dir in "$root"/native-core/*/; do
  dir=${dir%/}
  stage=${dir##*/}
  may=$(allowed "$stage")
  if [ "$may" = unknown ]; then
    echo "native-core/$stage: not a stage of docs/structure.md"
    status=1
    continue
  fi
  # Every stage another file of this stage includes, as "file stage" pairs.
  while read -r file other; do
    [ "$other" = "$stage" ] && continue
    if ! [[ " $may " == *" $other "* ]]; then
      echo "native-core/$stage/${file##*/} includes native-core/$other/"
      status=1
    fi
  done < <(grep -o '^#include "native-core/[a-z_]*/' "$dir"/* | sed 's|^\(.*\):#include "native-core/\([a-z_]*\)/$|\1 \2|' | sort -u)
done

for path in "$root"/tests/native/*/*_test.cpp; do
  dir=${path%/*}
  stage=${dir##*/}
  test=${path##*/}
  name=${test%_test.cpp}
  name=${name%_kernel}
  found=0
  for source in "$root/native-core/$stage"/*; do
    file=${source##*/}
    file=${file%%.*}
    if [ "$name" = "$file" ] || [[ "$name" == "${file}_"* ]]; then
      found=1
      break
    fi
  done
  if [ $found = 0 ]; then
    echo "tests/native/$stage/$test: named after no file of native-core/$stage/"
    status=1
  fi
done
exit $status
