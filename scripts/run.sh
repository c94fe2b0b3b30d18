#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. For an ordinary user the
# freshly built binary gets the capability to bind port 80 (through sudo, once per build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A preset and folder of its own (run, in build-run), so that it and scripts/test.sh
# never change each other's settings.
cmake --preset run >/dev/null
cmake --build --preset run --target vornapax
program=build-run/vornapax

# Ports below ip_unprivileged_port_start need CAP_NET_BIND_SERVICE, and a new link of
# the binary drops the capability that an earlier run gave it.
unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
getcap=$(PATH=$PATH:/usr/sbin:/sbin command -v getcap || true)
if [[ $(id -u) -ne 0 && $unprivileged_start -gt 80 ]] &&
  ! { [[ -n $getcap ]] && [[ $("$getcap" "$program") == *cap_net_bind_service* ]]; }; then
  echo "Giving $program the capability to bind port 80: sudo setcap cap_net_bind_service=+ep $program"
  sudo setcap cap_net_bind_service=+ep "$program" ||
    echo "setcap failed: the listener cannot bind port 80; type 'port 8080' into the window." >&2
fi
exec "$program"
