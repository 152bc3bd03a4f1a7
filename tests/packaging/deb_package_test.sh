#!/usr/bin/env bash
# The Debian packages of the build tree.
#
#   deb_package_test.sh build BUILD_DIR OUT_DIR
#       makes the packages with CPack (the build tree's install rules) into OUT_DIR
#   deb_package_test.sh contents SOURCE_DIR OUT_DIR
#       autobackup_*.deb holds exactly the files below, with their modes and owners; its control
#       data and maintainer scripts are sound; its unit is the source's and names files of the
#       package; lintian finds no error in any package (its warnings are printed)
#   deb_package_test.sh scripts BUILD_DIR OUT_DIR
#       the maintainer scripts, run against a temporary root (DPKG_ROOT): the system user and
#       the home, kept by a second run, by a removal and by a purge; this machine's users and
#       systemd untouched. Needs root (useradd --prefix); exit 77 (skipped) otherwise.
set -euo pipefail

mode=$1
dir=$2
out=$3

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb() {
  local found
  found=$(ls "$out"/"$1"_*_*.deb 2>/dev/null | head -n 1)
  [ -n "$found" ] || fail "no $1 package in $out (did the 'build' step run?)"
  echo "$found"
}

case "$mode" in
build)
  rm -rf "$out"
  mkdir -p "$out"
  start=$(date +%s.%N)
  (cd "$dir" && cpack --config CPackConfig.cmake -G DEB -B "$out" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack failed"; }
  rm -rf "$out/_CPack_Packages"
  echo "packages built in $(seconds_since "$start") s:"
  ls -l "$out"/*.deb
  ;;

contents)
  src=$dir
  pkg=$(deb autobackup)
  # Permissions, owner and path of every entry: the layout the README and the unit promise.
  listing=$(dpkg-deb -c "$pkg" | awk '{ print $1, $2, $6 }' | sort -k3)
  expected=$(sort -k3 <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/autobackup
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/autobackup/
-rw-r--r-- root/root ./usr/lib/autobackup/winsms.so
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/autobackup.service
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/autobackup/
-rw-r--r-- root/root ./usr/share/autobackup/membership.sql
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/autobackup/
-rw-r--r-- root/root ./usr/share/doc/autobackup/README.md
-rw-r--r-- root/root ./usr/share/doc/autobackup/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/autobackup/copyright
drwxr-xr-x root/root ./usr/share/doc/autobackup/examples/
-rw-r--r-- root/root ./usr/share/doc/autobackup/examples/Config.xml.example
-rw-r--r-- root/root ./usr/share/doc/autobackup/examples/my.ini.example
-rw-r--r-- root/root ./usr/share/doc/autobackup/examples/winsms.ini.example
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/autobackup.8.gz
EOF
)
  if [ "$listing" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$listing") >&2 || true
    fail "the contents of $(basename "$pkg") differ from the expected layout (- expected, + found)"
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/ab-deb-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  dpkg-deb -x "$pkg" "$work/root"
  dpkg-deb -e "$pkg" "$work/control"

  # The unit is the source's, and what it names is in the package.
  cmp "$src/packaging/autobackup.service" "$work/root/usr/lib/systemd/system/autobackup.service" ||
    fail "the packaged unit is not packaging/autobackup.service"
  exec_path=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$src/packaging/autobackup.service")
  [ "$exec_path" = /usr/bin/autobackup ] || fail "ExecStart runs $exec_path"
  [ -x "$work/root$exec_path" ] || fail "ExecStart's $exec_path is not in the package"
  doc=$(sed -n 's|^Documentation=file://||p' "$src/packaging/autobackup.service")
  [ -n "$doc" ] && [ -f "$work/root$doc" ] || fail "the unit's Documentation= $doc is not in the package"
  cmp "$src/README.md" "$work/root$doc" || fail "$doc is not the README"
  grep -q '^ReadWritePaths=/var/lib/autobackup$' "$src/packaging/autobackup.service" ||
    fail "the unit does not let the service write its home /var/lib/autobackup"
  # The gateway library has the entry point the service looks up, and the binaries were stripped.
  # (Outputs are taken whole before they are searched: grep -q ending a pipe early would make
  # the writer fail under pipefail.)
  symbols=$(objdump -T "$work/root/usr/lib/autobackup/winsms.so")
  grep -qw Sendsms <<<"$symbols" || fail "winsms.so exports no Sendsms"
  sections=$(objdump -h "$work/root/usr/bin/autobackup")
  if grep -q '\.debug_info' <<<"$sections"; then fail "/usr/bin/autobackup is not stripped"; fi
  changelog=$(zcat "$work/root/usr/share/doc/autobackup/changelog.gz")
  grep -q "^autobackup ($(dpkg-deb -f "$pkg" Version))" <<<"${changelog%%$'\n'*}" ||
    fail "the changelog's first entry is not this version"

  # Control data: the scripts are executable, parse, and the user they make is provided for.
  for s in postinst prerm postrm; do
    [ -x "$work/control/$s" ] || fail "no executable $s"
    sh -n "$work/control/$s" || fail "$s does not parse"
  done
  depends=$(dpkg-deb -f "$pkg" Depends)
  for d in passwd libmariadb3 libc6 zlib1g; do
    grep -qw "$d" <<<"$depends" || fail "Depends ($depends) lacks $d"
  done
  # Nothing is enabled or started by the package itself.
  code=$(grep -v '^[[:space:]]*#' "$work/control/postinst")
  if grep -Eq 'systemctl[^#]*(enable|start)|deb-systemd-helper[^#]*enable|deb-systemd-invoke[^#]* start' <<<"$code"; then
    fail "postinst enables or starts the service"
  fi

  pkgs=("$pkg")
  if tray=$(ls "$out"/autobackup-tray_*_*.deb 2>/dev/null | head -n 1) && [ -n "$tray" ]; then
    tray_listing=$(dpkg-deb -c "$tray" | awk '{ print $1, $2, $6 }')
    grep -qx -- '-rwxr-xr-x root/root ./usr/bin/autobackup-tray' <<<"$tray_listing" ||
      fail "autobackup-tray_*.deb has no /usr/bin/autobackup-tray 0755"
    grep -qF "autobackup (= $(dpkg-deb -f "$pkg" Version))" <<<"$(dpkg-deb -f "$tray" Depends)" ||
      fail "autobackup-tray does not depend on this autobackup"
    pkgs+=("$tray")
  fi
  for p in "${pkgs[@]}"; do
    paths=$(dpkg-deb -c "$p" | awk '{ print $6 }')
    if grep -q '//' <<<"$paths"; then fail "a path in $p has a double slash"; fi
  done

  start=$(date +%s.%N)
  status=0
  report=$(lintian --fail-on error "${pkgs[@]}" 2>&1) || status=$?
  echo "lintian ($(seconds_since "$start") s):"
  echo "$report"
  [ "$status" = 0 ] || fail "lintian found errors"
  echo "$(basename "$pkg"): layout, unit, control data and lintian are sound"
  ;;

scripts)
  build=$dir
  [ "$(id -u)" = 0 ] || { echo "SKIPPED: useradd --prefix needs root"; exit 77; }
  pkg=$(deb autobackup)
  bin="$build/src/app/console/autobackup"
  work=$(mktemp -d "${TMPDIR:-/tmp}/ab-deb-root-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 0755 "$work"  # the home's owner reaches its home, as under /var/lib
  dpkg-deb -e "$pkg" "$work/control"
  root="$work/root"
  mkdir -p "$root/etc" "$root/var/lib"
  # A root with only root and a daemon user, and this machine's rules for system ids.
  printf 'root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n' >"$root/etc/passwd"
  printf 'root:x:0:\ndaemon:x:1:\n' >"$root/etc/group"
  printf 'root:*:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
  printf 'root:*::\ndaemon:*::\n' >"$root/etc/gshadow"
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  [ -f /etc/login.defs ] && cp /etc/login.defs "$root/etc/"
  host_users=$(cat /etc/passwd /etc/group | md5sum)
  host_units=$(ls -la /etc/systemd/system 2>/dev/null | md5sum)

  maint() { DPKG_ROOT="$root" "$work/control/$1" "${@:2}"; }

  maint postinst configure "" || fail "postinst configure failed"
  entry=$(grep '^autobackup:' "$root/etc/passwd") || fail "no user autobackup in the root's passwd"
  IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
  [ "$home" = /var/lib/autobackup ] || fail "the user's home is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "the user's shell is $shell"
  [ "$uid" -lt 1000 ] || fail "uid $uid is not a system id"
  grep -q "^autobackup:x:$gid:" "$root/etc/group" || fail "no group autobackup with gid $gid"
  password=$(grep '^autobackup:' "$root/etc/shadow" | cut -d: -f2)
  case "$password" in '!'* | '*'*) ;; *) fail "the user has a password: $password" ;; esac

  h="$root/var/lib/autobackup"
  [ "$(stat -c '%a %u %g' "$h")" = "700 $uid $gid" ] || fail "home: $(stat -c '%a %u %g' "$h")"
  [ "$(stat -c '%a %u %g' "$h/backups")" = "700 $uid $gid" ] || fail "backups/: $(stat -c '%a %u %g' "$h/backups")"
  [ "$(stat -c '%a %u %g' "$h/Config.xml")" = "600 $uid $gid" ] || fail "Config.xml: $(stat -c '%a %u %g' "$h/Config.xml")"
  dotfiles=$(find "$h" -mindepth 1 -name '.*')
  [ -z "$dotfiles" ] || fail "dotfiles in the home: $dotfiles"
  [ "$(ls -A "$h" | tr '\n' ' ')" = "Config.xml backups " ] || fail "the home holds: $(ls -A "$h")"
  # The program reads the first Config.xml: backups go to backups/. Run as root, it works as the
  # home's owner, who is unknown to this machine (a numeric id).
  shown=$("$bin" --home "$h" settings) || fail "autobackup settings failed on the new home"
  grep -qx 'BackupPath: /var/lib/autobackup/backups' <<<"$shown" ||
    fail "the first Config.xml gives: $shown"

  # A second configure (an upgrade) keeps the user, the settings and an administrator's mode.
  echo '<!-- the shop edited this -->' >>"$h/Config.xml"
  chmod 0750 "$h"
  maint postinst configure 1.0.0 || fail "a second postinst configure failed"
  [ "$(grep -c '^autobackup:' "$root/etc/passwd")" = 1 ] || fail "the user was added twice"
  grep -q 'the shop edited this' "$h/Config.xml" || fail "an upgrade replaced Config.xml"
  [ "$(stat -c '%a' "$h")" = 750 ] || fail "an upgrade changed the home's mode"

  # Removal and purge keep the home (backups, settings) and the user.
  maint prerm remove || fail "prerm remove failed"
  maint postrm remove || fail "postrm remove failed"
  said=$(maint postrm purge 2>&1) || fail "postrm purge failed"
  grep -q 'are kept' <<<"$said" || fail "purge does not say that the home is kept: $said"
  [ -f "$h/Config.xml" ] && [ -d "$h/backups" ] || fail "the purge removed the home's files"
  grep -q '^autobackup:' "$root/etc/passwd" || fail "the purge removed the user"
  if maint postinst bogus 2>/dev/null; then fail "postinst accepted an unknown action"; fi

  # The machine itself: no user, no unit links.
  [ "$(cat /etc/passwd /etc/group | md5sum)" = "$host_users" ] || fail "this machine's users changed"
  [ "$(ls -la /etc/systemd/system 2>/dev/null | md5sum)" = "$host_units" ] || fail "this machine's units changed"
  [ ! -e "$root/etc/systemd" ] || fail "the scripts wrote systemd links into the root"
  echo "maintainer scripts: user $uid:$gid (/usr/sbin/nologin), home 0700 with backups/ and Config.xml, kept by upgrade, removal and purge"
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
