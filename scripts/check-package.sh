#!/usr/bin/env bash
# Checks the Debian package of a configured build folder, end to end:
#   1. cpack -G DEB makes vornapax_VERSION_ARCH.deb, with the project's version, its
#      dependency on libcap2-bin and its recommendation of qt6-wayland;
#   2. the package holds the program, desktop entry, metainfo, icons (16 to 256 pixels
#      and SVG), manual page, copyright, changelog and lintian overrides, and lintian
#      finds nothing in it: no error, warning or info that the package does not
#      override with its reason (pedantic tags are shown);
#   3. its desktop entry passes desktop-file-validate without a word, and its metainfo
#      passes appstreamcli validate --no-net --strict (anything but a pedantic note
#      fails; those are shown);
#   4. its postinst, run by an unprivileged user (whose setcap fails) and without setcap,
#      says so and exits 0;
#   5. the package installs: with apt-get as root (and is removed again afterwards),
#      where postinst must give /usr/bin/vornapax cap_net_bind_service; otherwise it is
#      unpacked with dpkg-deb -x into a scratch folder;
#   6. the installed program starts headless (QT_QPA_PLATFORM=offscreen), as the user
#      nobody when installed as root; when port 80 is free and may be bound, it must
#      listen on 127.0.0.1:80 within 10 s and answer an HTTP request with its 104-byte
#      reply;
#   7. SIGTERM ends it with exit status 0 within 2 s.
# Every step is bounded in time. Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
app_id=org.example.Vornapax
passed=0

say() { echo "check-package: $*"; }
pass() {
  passed=$((passed + 1))
  say "ok: $*"
}
fail() {
  say "FAILED: $*" >&2
  say "$passed passed, 1 failed" >&2
  exit 1
}

[[ -f $build/CMakeCache.txt ]] || fail "$build is not a configured build folder"
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli file lintian; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (Debian packages: cmake dpkg-dev desktop-file-utils appstream file" \
      "lintian)"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
deb=$build/vornapax_${version}_${arch}.deb

scratch=$(mktemp -d)
program_pid=
installed_by_us=0
cleanup() {
  if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [[ $installed_by_us -eq 1 ]]; then
    say "removing the package again"
    DEBIAN_FRONTEND=noninteractive timeout 300 apt-get remove -y -q --purge vornapax \
      >"$scratch/apt-remove.log" 2>&1 || say "apt-get remove failed: see above" >&2
  fi
  rm -rf "$scratch" "${runtime:-}"
}
trap cleanup EXIT

# 1. The package.
say "running cpack -G DEB in $build"
rm -f "$deb"
if ! (cd "$build" && timeout 1200 cpack -G DEB) >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
fi
[[ -f $deb ]] || fail "cpack did not write $(basename "$deb")"
pass "cpack wrote $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == vornapax ]] || fail "package name is not vornapax"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "no Qt library in Depends: '$depends'"
[[ $depends == *libcap2-bin* ]] || fail "no libcap2-bin (setcap) in Depends: '$depends'"
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *qt6-wayland* ]] || fail "no qt6-wayland in Recommends: '$recommends'"
pass "control: vornapax $version, section $(dpkg-deb -f "$deb" Section), depends on $depends," \
  "recommends $recommends"

# 2. Its contents.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
for file in usr/bin/vornapax \
  "usr/share/applications/$app_id.desktop" \
  "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  usr/share/man/man1/vornapax.1.gz \
  usr/share/doc/vornapax/copyright \
  usr/share/doc/vornapax/changelog.gz \
  usr/share/lintian/overrides/vornapax; do
  [[ -s $unpacked/$file ]] || fail "the package lacks /$file"
done
[[ -x $unpacked/usr/bin/vornapax ]] || fail "/usr/bin/vornapax is not executable"
for size in 16 24 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -s $unpacked/$icon ]] || fail "the package lacks /$icon"
  [[ $(file -b "$unpacked/$icon") == "PNG image data, $size x $size,"* ]] ||
    fail "/$icon is not a PNG of $size x $size pixels: $(file -b "$unpacked/$icon")"
done
grep -q "<release version=\"$version\"" "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo has no release $version"
zcat "$unpacked/usr/share/man/man1/vornapax.1.gz" | grep -q "Vornapax $version" ||
  fail "the manual page does not name version $version"
zcat "$unpacked/usr/share/doc/vornapax/changelog.gz" | head -n 1 | grep -q "^vornapax ($version)" ||
  fail "the changelog does not begin with version $version"
pass "the package holds the program, desktop entry, metainfo, icons (16 to 256 px and SVG)," \
  "manual page, copyright, changelog, lintian overrides"

# Lintian, as a distribution would run it on the package (it warns that it runs as root).
# Every tag it shows is a line "X: vornapax: TAG ...", X the severity: E, W and I fail;
# O (overridden, with the reason on the N lines before it) and P (pedantic) are shown.
if ! timeout 600 lintian --display-info --pedantic --show-overrides "$deb" \
  >"$scratch/lintian.log" 2>&1 || grep -q '^[EWI]: ' "$scratch/lintian.log"; then
  cat "$scratch/lintian.log" >&2
  fail "lintian $(basename "$deb")"
fi
sed 's/^/  /' "$scratch/lintian.log"
pass "lintian $(basename "$deb"): no error, warning or info that is not overridden"

# 3. The desktop metadata as shipped.
if ! (cd "$unpacked/usr/share/applications" && desktop-file-validate "$app_id.desktop") \
  >"$scratch/desktop.log" 2>&1 || [[ -s $scratch/desktop.log ]]; then
  cat "$scratch/desktop.log" >&2
  fail "desktop-file-validate $app_id.desktop"
fi
sed 's/^/  /' "$scratch/desktop.log"
pass "desktop-file-validate $app_id.desktop"
# The one pedantic note left is cid-contains-uppercase-letter: the component id is the
# desktop entry's name, org.example.Vornapax, which the desktop matches to the window.
if ! (cd "$unpacked/usr/share/metainfo" &&
  appstreamcli validate --no-net --strict "$app_id.metainfo.xml") >"$scratch/appstream.log" 2>&1; then
  cat "$scratch/appstream.log" >&2
  fail "appstreamcli validate --no-net --strict $app_id.metainfo.xml"
fi
sed 's/^/  /' "$scratch/appstream.log"
pass "appstreamcli validate --no-net --strict $app_id.metainfo.xml"

# 4. Its postinst, where setcap cannot do its work: it must say so and not fail.
control=$scratch/control
dpkg-deb -e "$deb" "$control"
[[ -x $control/postinst ]] || fail "the package has no executable postinst"
nobody_uid=$(id -u nobody 2>/dev/null) || fail "there is no user nobody"
nobody_gid=$(id -g nobody)
as_nobody=()
[[ $(id -u) -eq 0 ]] && as_nobody=(setpriv --reuid="$nobody_uid" --regid="$nobody_gid" --clear-groups)
run_postinst() { # NAME, then what runs the shell (the script comes on its standard input)
  local name=$1 status=0
  shift
  "$@" /bin/sh -s configure <"$control/postinst" >"$scratch/postinst.log" 2>&1 || status=$?
  sed 's/^/  /' "$scratch/postinst.log"
  [[ $status -eq 0 ]] || fail "postinst configure $name ended with status $status"
  grep -q "cap_net_bind_service" "$scratch/postinst.log" ||
    fail "postinst configure $name did not say that the capability is missing"
  pass "postinst configure $name says so and exits 0"
}
# An unprivileged user's setcap fails for real; dpkg only ever runs postinst as root.
if command -v setcap >/dev/null; then
  run_postinst "as an unprivileged user (setcap fails)" "${as_nobody[@]}"
fi
run_postinst "without setcap" env PATH=/nonexistent

# 5. Installing it.
if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
  if dpkg-query -W -f='${Status}' vornapax 2>/dev/null | grep -q "install ok installed"; then
    say "vornapax is installed already: it is reinstalled from this package and kept"
  else
    installed_by_us=1
  fi
  if ! DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --reinstall \
    --no-install-recommends --allow-downgrades "$deb" >"$scratch/apt-install.log" 2>&1; then
    cat "$scratch/apt-install.log" >&2
    fail "apt-get install $(basename "$deb")"
  fi
  program=/usr/bin/vornapax
  [[ -x $program ]] || fail "$program is missing after apt-get install"
  pass "apt-get install $(basename "$deb")"
  capabilities=$(getcap "$program" 2>&1 || true)
  [[ $capabilities == *cap_net_bind_service* ]] || {
    cat "$scratch/apt-install.log" >&2
    fail "postinst did not give $program cap_net_bind_service (getcap: '$capabilities')"
  }
  pass "postinst gave $program the capability: $capabilities"
  # The capability is what lets an ordinary user bind port 80: nobody starts it.
  run_as=("${as_nobody[@]}")
  may_bind_80=1
else
  program=$unpacked/usr/bin/vornapax
  say "not root: running the program unpacked from the package (dpkg-deb -x)"
  run_as=()
  may_bind_80=0
  [[ $(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024) -le 80 ]] &&
    may_bind_80=1
fi

# 6. Starting it.
listening_on_80() {
  # LISTEN (0A) sockets on local port 80 (0050), IPv4 or IPv6.
  awk 'FNR > 1 && $4 == "0A" && $2 ~ /:0050$/ { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
listening_on_127_0_0_1_80() {
  awk 'FNR > 1 && $4 == "0A" && ($2 == "0100007F:0050" || $2 == "00000000:0050") { found = 1 }
       END { exit !found }' /proc/net/tcp 2>/dev/null
}
check_listener=1
if listening_on_80; then
  say "port 80 is already in use on this machine: checking only that the program starts and ends"
  check_listener=0
elif [[ $may_bind_80 -eq 0 ]]; then
  say "this user may not bind port 80: checking only that the program starts and ends"
  check_listener=0
fi

# A runtime folder of the user's own, where the user may reach it.
runtime=$(mktemp -d)
chmod 700 "$runtime"
[[ ${#run_as[@]} -gt 0 ]] && chown "$nobody_uid:$nobody_gid" "$runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime HOME=$runtime "${run_as[@]}" "$program" \
  </dev/null >"$scratch/program.log" 2>&1 &
program_pid=$!
user=$(id -un)
[[ ${#run_as[@]} -gt 0 ]] && user=nobody
say "started $program (pid $program_pid) as $user"

if [[ $check_listener -eq 1 ]]; then
  for ((tenth = 0; tenth < 100; tenth++)); do
    listening_on_127_0_0_1_80 && break
    kill -0 "$program_pid" 2>/dev/null || {
      cat "$scratch/program.log" >&2
      fail "the program ended before listening"
    }
    sleep 0.1
  done
  listening_on_127_0_0_1_80 || fail "nothing listens on 127.0.0.1:80 after 10 s"
  [[ $(stat -c %U "/proc/$program_pid") == "$user" ]] || fail "the program does not run as $user"
  pass "the program, run by $user, listens on 127.0.0.1:80 after $((tenth / 10)).$((tenth % 10)) s"

  printf 'HTTP/1.0 200 OK\r\nContent-Length: 0\r\nHost: localhost\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n' \
    >"$scratch/expected"
  timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/80
    printf "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3
    cat <&3' >"$scratch/reply" 2>/dev/null || true
  cmp -s "$scratch/expected" "$scratch/reply" ||
    fail "the reply to GET / is not the 104-byte header ($(wc -c <"$scratch/reply") bytes)"
  pass "GET / on 127.0.0.1:80 got the 104-byte reply, then the connection closed"
else
  sleep 2
  kill -0 "$program_pid" 2>/dev/null || {
    cat "$scratch/program.log" >&2
    fail "the program ended by itself within 2 s"
  }
  pass "the program is running 2 s after its start"
fi

# 7. Ending it.
kill -TERM "$program_pid"
for ((tenth = 0; tenth < 20; tenth++)); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  cat "$scratch/program.log" >&2
  fail "the program still runs 2 s after SIGTERM"
fi
status=0
wait "$program_pid" || status=$?
program_pid=
[[ $status -eq 0 ]] || {
  cat "$scratch/program.log" >&2
  fail "the program's exit status after SIGTERM is $status, not 0"
}
pass "SIGTERM ended the program with exit status 0 within 2 s"

say "$passed passed, 0 failed"
