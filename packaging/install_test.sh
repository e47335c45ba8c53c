#!/usr/bin/env bash
# The test of the installed tree:  install_test.sh CMAKE BUILD SOURCE WINDOW_TEST
#
# Installs the build (with CMAKE, the build's cmake) into a temporary DESTDIR with the prefix /usr, the way the Debian package lays
# it out. Then, in a private mount namespace where the build and source folders lie under empty
# read-only file systems (so nothing can be found there), it runs the installed programs:
# vantle-core answers its usage, vantle_api answers --help and renders the demo's jobs (scripts/
# demo-job --check), and vantle starts under Xvfb on an empty data folder, maps its window and ends
# cleanly (WINDOW_TEST, the window program test, run against the installed program). The installed
# menu entry and metainfo pass desktop-file-validate and appstreamcli validate.
# Exit status 0 when all holds, 77 (skipped) where no mount namespace can be made.
set -euo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- inside the namespace ----------------------------------------------------------------------

hidden_checks() {  # work folder, build, source
  local work=$1 build=$2 source=$3
  local usr=$work/destdir/usr programs=$work/destdir/usr/lib/vantle/bin
  # The test's working folder lies in the build.
  cd "$work"

  # The window test binary lies in the build: it is bound to a path of the work folder before the
  # build goes out of reach.
  touch "$work/tools/window_test"
  mount --bind "$WINDOW_TEST" "$work/tools/window_test"
  # The deeper folder first (the longer path): once its parent is covered, it cannot be reached to
  # cover it.
  local folder deeper=$build other=$source
  [ ${#source} -le ${#build} ] || { deeper=$source; other=$build; }
  for folder in "$deeper" "$other"; do
    [ -d "$folder" ] || continue
    mount -t tmpfs -o ro,size=4k,mode=0555 vantle-hidden "$folder"
  done
  [ ! -e "$build/bin/vantle" ] && [ ! -e "$source/CMakeLists.txt" ] ||
    { fail "the build and source folders are still reachable"; return; }

  # vantle-core without a command prints its usage and exits 2.
  local output status=0
  output=$("$usr/bin/vantle-core" 2>&1) || status=$?
  [ "$status" -eq 2 ] && grep -q '^usage: vantle-core ' <<<"$output" ||
    fail "vantle-core answered (exit status $status): $output"

  status=0
  output=$("$usr/bin/vantle_api" --help 2>&1) || status=$?
  [ "$status" -eq 0 ] && grep -q '^Vantle terminal API' <<<"$output" ||
    fail "vantle_api --help answered (exit status $status): $output"

  # Every catalogue font, and the model's folder, are reached from the programs' folder.
  [ -s "$programs/fonts/inter.ttf" ] && [ -s "$programs/fonts/literata-bold.ttf" ] ||
    fail "the fonts are not reached from $programs/fonts"
  [ -s "$programs/icons/video_library.svg" ] && [ -s "$programs/icons/LICENSE" ] ||
    fail "the icons are not reached from $programs/icons"
  [ -d "$programs/../share/vantle/fonts" ] || fail "no share/vantle beside $programs"

  bash "$work/tools/demo-job" --check "$programs" || fail "the demo's jobs from the installed tree"

  status=0
  output=$(VANTLE_WINDOW_PROGRAM="$usr/bin/vantle" "$work/tools/window_test" \
    --gtest_filter='WindowProgramTest.StartsOnAnEmptyDataFolder*' 2>&1) || status=$?
  [ "$status" -eq 0 ] && grep -q '\[  PASSED  \] 1 test' <<<"$output" ||
    fail "the installed window program: $output"

  desktop-file-validate "$usr/share/applications/vantle.desktop" ||
    fail "desktop-file-validate refused the menu entry"
  local metainfo
  for metainfo in "$usr"/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
      fail "appstreamcli refused $metainfo: $(cat "$work/appstream.log")"
  done
  [ -s "$usr/share/icons/hicolor/scalable/apps/vantle.svg" ] || fail "no scalable icon"
}

if [ "${1:-}" = --hidden ]; then
  WINDOW_TEST=$5
  hidden_checks "$2" "$3" "$4"
  exit $((failures > 0))
fi

# --- outside: install, then check in the namespace ---------------------------------------------

[ $# -eq 4 ] || { echo "usage: $0 CMAKE BUILD SOURCE WINDOW_TEST" >&2; exit 64; }
cmake=$1
build=$(cd "$2" && pwd -P)
source=$(cd "$3" && pwd -P)
window_test=$(realpath "$4")

work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-installed.XXXXXX")
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT
case "$work/" in
  "$build"/* | "$source"/*)
    echo "the temporary folder $work lies in the build or source folder" >&2
    exit 1
    ;;
esac

if ! DESTDIR="$work/destdir" "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
# The installed tree holds nothing that points back into the build or the source.
while IFS= read -r link; do
  case "$(readlink "$link")" in
    "$build"/* | "$source"/*) fail "$link points into the build or source folder" ;;
  esac
done < <(find "$work/destdir" -type l)
# The programs find the application library beside themselves, never in the build.
for file in vantle vantle_api vantle_api_host vantle-core libvantle_app.so; do
  runpath=$(readelf -d "$work/destdir/usr/lib/vantle/bin/$file" |
    sed -n 's/.*Library \(run\)\{0,1\}path: \[\(.*\)\]/\2/p')
  [ -z "$runpath" ] || [ "$runpath" = '$ORIGIN' ] || fail "$file has the run path $runpath"
done

# The checks run from copies outside the folders that will be hidden.
mkdir -p "$work/tools"
cp "$source/scripts/demo-job" "$0" "$work/tools/"
namespace=(unshare --mount --propagation private)
if ! "${namespace[@]}" true 2>/dev/null; then
  namespace=(unshare --user --map-root-user --mount --propagation private)
  if ! "${namespace[@]}" true 2>/dev/null; then
    echo "no private mount namespace can be made here: skipped" >&2
    exit 77
  fi
fi
status=0
"${namespace[@]}" bash "$work/tools/$(basename "$0")" --hidden "$work" "$build" "$source" \
  "$window_test" || status=$?
if [ "$status" -ne 0 ] || [ "$failures" -gt 0 ]; then
  echo "installed tree: checks failed" >&2
  exit 1
fi
echo "installed tree: the programs run and the freedesktop files validate with the build hidden"
