#!/usr/bin/env bash
# The installed system: a build installed into a temporary prefix must find
# its libraries (RUNPATH per target), its firmware (share/qel4410) and the
# machine's settings (etc/qel4410) without any set-up step, run a programming
# job with the installed qel-flash on the default bench, and say what is
# missing when the firmware is not there; the Debian packages must build and
# hold the libraries, tools, firmware, settings and desktop files, and the
# packages of a release build must pass lintian without errors or warnings.
#   tests/install/run.sh [BUILD_FOLDER [RELEASE_BUILD_FOLDER]]
#   (default build/debug; lintian only when a release build folder is given)
set -euo pipefail
build=$(cd "${1:-build/debug}" && pwd)
release=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
# The install step records the manual and the engine's folders as an
# installer would: in settings of the test's own, not in the user's.
QEL4410_REGISTRY=$work/registry-install cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && find lib* -maxdepth 2 -type d -name qel4410 | head -1)
[ -n "$libdir" ] || fail "no lib/.../qel4410 in the prefix"

runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for program in qel-flash qel-bench Quillon; do
  [ "$(runpath "$prefix/bin/$program")" = "\$ORIGIN/../$libdir" ] ||
    fail "$program has RUNPATH '$(runpath "$prefix/bin/$program")'"
done
for library in "$prefix/$libdir"/*.so; do
  [ "$(runpath "$library")" = "\$ORIGIN" ] || fail "$library has RUNPATH '$(runpath "$library")'"
done

# A job with the installed programs only: fresh settings and flash images.
export QEL4410_REGISTRY=$work/registry QEL4410_BENCH_STATE=$work/state QEL4410_RUNTIME_DIR=$work/runtime
unset QEL4410_BENCH QEL4410_BENCH_TIMING QEL4410_TIMDATA QEL4410_SYSTEM_REGISTRY
flash=$prefix/bin/qel-flash
"$flash" --version | grep -q '^qel-flash [0-9]' || fail "qel-flash --version"
"$flash" -q program 0 0 --tim QT-6201 --bootloader standard --bitstream standard \
  --add exec "$prefix/share/qel4410/samples/hello.out" --id 1 --bootable \
  --dynamic 0x80000100=42 >"$work/job.txt" 2>"$work/job-err.txt" ||
  fail "the programming job failed: $(cat "$work/job.txt" "$work/job-err.txt")"
grep -q '^Committed: ' "$work/job.txt" || fail "no commit: $(cat "$work/job.txt")"
# Nothing to set up: the machine's settings name the installed folders, and
# the user's own hive was left alone.
grep -q "\"BootloaderPath\"=\"$prefix/share/qel4410/bootloaders\"" "$prefix/etc/qel4410/telmar.reg" ||
  fail "the machine's settings do not name $prefix/share/qel4410: $(cat "$prefix/etc/qel4410/telmar.reg")"
! grep -q 'BootloaderPath' "$QEL4410_REGISTRY/HKEY_LOCAL_MACHINE.reg" 2>/dev/null ||
  fail "the job had to store the engine folders in the user's settings"
"$prefix/bin/Quillon" "$prefix/share/qel4410/samples/hello.out" "$work/hello.bin" '\TQEL120' '\N' |
  grep -q '^Success' || fail "Quillon's usage example does not convert"
"$flash" show 0 0 >"$work/show.txt"
grep -q 'user executable' "$work/show.txt" || fail "show: $(cat "$work/show.txt")"
"$prefix/bin/qel-bench" show 0 0 | grep -q 'CRC good' || fail "qel-bench show"

# The example recipe: every module at once, then nothing left to write; the
# first module boots the sample program.
recipe=$prefix/share/qel4410/samples/default-bench.toml
"$flash" -q apply "$recipe" >"$work/apply.txt" 2>&1 || fail "apply: $(cat "$work/apply.txt")"
"$flash" -q apply "$recipe" --json >"$work/again.txt" 2>&1 || fail "apply again: $(cat "$work/again.txt")"
grep -q '"programmed":0' "$work/again.txt" || fail "apply again wrote: $(cat "$work/again.txt")"
"$flash" -q apply "$recipe" --only 0:CPU_1 --boot-check >"$work/boot.txt" 2>&1 &&
  grep -q 'boots: block id 1' "$work/boot.txt" || fail "apply --boot-check: $(cat "$work/boot.txt")"

# Completion of commands, --add kinds, TIM names and fault kinds, as bash
# asks for it (with or without the bash-completion package).
completions() {
  local function=$1; shift
  bash -c 'source "$1"; shift; PATH=$1:$PATH; shift; f=$1; shift
           COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
           "$f"; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/qel-flash" "$prefix/bin" "$function" "$@"
}
[ "$(completions _qel_flash qel-flash "")" = "list tims show program apply erase verify salvage" ] ||
  fail "completion of the commands: $(completions _qel_flash qel-flash "")"
[ "$(completions _qel_flash qel-flash program 0 0 --add "")" = "exec app data srec" ] ||
  fail "completion of the --add kinds"
completions _qel_flash qel-flash show 0 0 --tim QT-62 | grep -qw QT-6201 ||
  fail "completion of the TIM names: $(completions _qel_flash qel-flash show 0 0 --tim QT-62)"
[ "$(completions _qel_bench qel-bench fault 0 0 power)" = "power-cut" ] ||
  fail "completion of the fault kinds"

# The man pages render without a roff warning, with their sections; the
# backslash options of Quillon survive roff.
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "$page: $warnings"
  ! zgrep -q '@VERSION@' "$page" || fail "$page lacks its version"
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q "^$section" || fail "$page lacks $section"
  done
done
LC_ALL=C.UTF-8 man -l "$prefix/share/man/man1/Quillon.1.gz" 2>/dev/null |
  grep -q 'Quillon source output \\Ttimtype \[\\N\]' || fail "Quillon(1) lost its backslash options"

# Without the firmware: a message naming what is missing and where it looked.
mv "$prefix/share/qel4410" "$work/firmware-aside"
set +e
QEL4410_REGISTRY=$work/registry-empty QEL4410_SYSTEM_REGISTRY=$work/no-system \
  "$flash" list >/dev/null 2>"$work/missing.txt"
set -e
mv "$work/firmware-aside" "$prefix/share/qel4410"
grep -q 'BootloaderPath, BitstreamPath, FprogPath not set' "$work/missing.txt" &&
  grep -q "$prefix/share/qel4410" "$work/missing.txt" || fail "no clear message: $(cat "$work/missing.txt")"

# The packages and their file lists.
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.txt" 2>&1) ||
  fail "cpack: $(cat "$work/cpack.txt")"
contents() { dpkg-deb -c "$work"/packages/qel4410-"$1"_*.deb | awk '{ print $6 }'; }
expect() {
  local package=$1; shift
  local list; list=$(contents "$package")
  for file in "$@"; do
    grep -qx "\./usr/$file" <<<"$list" || fail "qel4410-$package lacks /usr/$file"
  done
}
expect tools bin/qel-flash bin/Quillon "$libdir/libTelmar.so" "$libdir/libQelTimInfo.so" \
  share/qel4410/timdata/QT-6201.tim share/man/man1/qel-flash.1.gz share/man/man1/Quillon.1.gz \
  share/bash-completion/completions/qel-flash share/doc/qel4410-tools/copyright \
  share/doc/qel4410-tools/changelog.gz share/doc/qel4410-tools/README.md
expect bench bin/qel-bench "$libdir/libqel_bench.so" "$libdir/libQelDrv.so" \
  share/qel4410/bootloaders/bl_qt6201.out share/qel4410/programmers/fp_qt6201.out \
  share/qel4410/bitstreams/qt6201_v1p0.sbf share/qel4410/samples/hello.out \
  share/qel4410/samples/default-bench.toml \
  share/man/man1/qel-bench.1.gz share/doc/qel4410-bench/copyright
dpkg-deb -c "$work"/packages/qel4410-tools_*.deb | awk '{ print $6 }' | grep -qx './etc/qel4410/telmar.reg' ||
  fail "qel4410-tools lacks /etc/qel4410/telmar.reg"
dpkg-deb --fsys-tarfile "$work"/packages/qel4410-tools_*.deb |
  tar -xOf - ./etc/qel4410/telmar.reg | grep -q '"FprogPath"="/usr/share/qel4410/programmers"' ||
  fail "the packaged machine settings do not name /usr/share/qel4410"
dpkg-deb -I "$work"/packages/qel4410-tools_*.deb conffiles | grep -qx /etc/qel4410/telmar.reg ||
  fail "/etc/qel4410/telmar.reg is no conffile"
if ls "$work"/packages/qel4410-gui_*.deb >/dev/null 2>&1; then
  expect gui bin/Gorlin share/applications/gorlin.desktop share/icons/hicolor/48x48/apps/gorlin.png \
    share/man/man1/Kovra.1.gz share/man/man1/Gorlin.1.gz share/man/man1/kovra-setup.1.gz \
    share/doc/qel4410-gui/Kovra.html bin/Kovra bin/kovra-setup share/applications/kovra.desktop
  dpkg-deb -f "$work"/packages/qel4410-gui_*.deb Description | grep -q 'Kovra' ||
    fail "the description of qel4410-gui does not name Kovra"
  dpkg-deb -I "$work"/packages/qel4410-gui_*.deb conffiles | grep -qx /etc/qel4410/kovra.reg ||
    fail "/etc/qel4410/kovra.reg is no conffile"
  dpkg-deb --fsys-tarfile "$work"/packages/qel4410-gui_*.deb |
    tar -xOf - ./usr/share/applications/gorlin.desktop | grep -qx 'Exec=/usr/bin/Gorlin' ||
    fail "the desktop entry does not name /usr/bin/Gorlin"
  dpkg-deb -f "$work"/packages/qel4410-gui_*.deb Depends | grep -q 'qel4410-tools' ||
    fail "qel4410-gui does not depend on qel4410-tools"
fi
depends=$(dpkg-deb -f "$work"/packages/qel4410-tools_*.deb Depends)
for needed in libc6 libstdc++6 zlib1g libtomlplusplus3; do
  grep -q "$needed" <<<"$depends" || fail "qel4410-tools does not depend on $needed: $depends"
done
# The engine finds the bench by name at run time: recommended, not required.
! grep -q qel4410-bench <<<"$depends" || fail "qel4410-tools depends on qel4410-bench: $depends"
dpkg-deb -f "$work"/packages/qel4410-tools_*.deb Recommends | grep -q 'qel4410-bench' ||
  fail "qel4410-tools does not recommend qel4410-bench"
for file in "$prefix/$libdir/libTelmar.so" "$prefix/bin/qel-flash"; do
  ! readelf -d "$file" | grep -q 'NEEDED.*qel_bench' || fail "$file links the bench library"
done
# lintian on the packages of a release build (stripped, hardened): no error,
# no warning. Its output is shown either way.
if [ -n "$release" ]; then
  release=$(cd "$release" && pwd)
  (cd "$release" && cpack -G DEB -B "$work/release-packages" >"$work/cpack-release.txt" 2>&1) ||
    fail "cpack (release): $(cat "$work/cpack-release.txt")"
  echo "install test: lintian on the release packages"
  lintian --fail-on error,warning "$work"/release-packages/*.deb || fail "lintian found problems"
  echo "install test: lintian reported no errors and no warnings"
fi
echo "install test: passed"
