#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures the program's listener against a bare
# thread-per-connection server, a Python socketserver script and, where installed,
# socat and busybox httpd. Every server is started fresh for every row; all traffic
# stays on loopback. Prints one table, then memory, accept-queue overflows and the
# window's own figures (bench_ui).
#
#   bench/run.sh [--short] [--rounds N] [--servers a,b,...]
#
# --short: about 2,000 cycles per row, a quick look (2 cores: under about 2 minutes).
# --rounds N: measure the whole table N times and show each row's best round, so that
#   a moment when something else takes the machine's cores does not decide a ratio.
# --servers: only these of bare, bare15, program, python, socat, busybox (bare is always
#   measured: the ratios need it).
# The build goes to build-bench under the repository root, or to $VORNAPAX_BENCH_DIR.
set -uo pipefail

short=0
rounds=1
only=""
expect=""
for arg in "$@"; do
  if [[ $expect == rounds ]]; then
    [[ $arg =~ ^[1-9][0-9]*$ ]] || { echo "--rounds wants a number, not: $arg" >&2; exit 2; }
    rounds=$arg expect=""
    continue
  elif [[ $expect == servers ]]; then
    only=",bare,$arg," expect=""
    continue
  fi
  case $arg in
    --short) short=1 ;;
    --rounds) expect=rounds ;;
    --servers) expect=servers ;;
    -h | --help)
      sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "unknown argument: $arg (try --help)" >&2
      exit 2
      ;;
  esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${VORNAPAX_BENCH_DIR:-$root/build-bench}
bin=$build/bench
work=$(mktemp -d)
SRV_PID=""
LOAD_PID=""

cleanup() {
  [[ -n $LOAD_PID ]] && kill -TERM "$LOAD_PID" 2>/dev/null
  [[ -n $SRV_PID ]] && kill -KILL "$SRV_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- build ----
echo "building the benchmarks (Release) ..." >&2
if ! {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNAPAX_TESTS=OFF -DVORNAPAX_BENCH=ON &&
    cmake --build "$build" --target bench_all
} >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "build failed" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if ((short)); then
  count_c1=200 count_many=2000
  limit_ms=30000 close_limit_ms=1000
else
  count_c1=2000 count_many=20000
  limit_ms=120000 close_limit_ms=10000
fi
hold_count=5000
if (($(ulimit -n) < hold_count + 200)); then hold_count=$(($(ulimit -n) - 200)); fi

# ---- helpers ----
overflows() {
  if command -v nstat >/dev/null; then
    nstat -asz TcpExtListenOverflows 2>/dev/null | awk '$1 == "TcpExtListenOverflows" { print $2; found = 1 } END { if (!found) print 0 }'
  else
    awk '$1 == "TcpExt:" { if (!seen) { for (i = 2; i <= NF; i++) if ($i == "ListenOverflows") col = i; seen = 1 } else print $col }' /proc/net/netstat
  fi
}
status_field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
field() { # key=value word of a RESULT line
  sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"
}

# Starts server $1 in mode $2; sets SRV_PID and SRV_PORT.
start_server() {
  local name=$1 mode=$2 out=$work/server.out
  : >"$out"
  SRV_PORT=""
  case $name in
    program)
      local echo_flag=()
      [[ $mode == echo ]] && echo_flag=(--echo)
      "$bin/bench_form_server" "${echo_flag[@]}" >"$out" 2>"$work/server.err" &
      ;;
    bare) "$bin/bench_reference_server" --mode "$mode" >"$out" 2>"$work/server.err" & ;;
    bare15) "$bin/bench_reference_server" --mode "$mode" --backlog 15 >"$out" 2>"$work/server.err" & ;;
    python) python3 "$here/python_server.py" "$mode" >"$out" 2>"$work/server.err" & ;;
    socat)
      SRV_PORT=$(free_port)
      # A fork per connection runs a shell that reads the request header up to its
      # empty line, then sends the same 104 bytes as the program and ends.
      printf 'HTTP/1.0 200 OK\r\nContent-Length: 0\r\nHost: localhost\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n' >"$work/reply.txt"
      printf '#!/bin/sh\nwhile IFS= read -r line; do case $line in "" | "\r") break ;; esac; done\nexec cat "%s"\n' \
        "$work/reply.txt" >"$work/reply.sh"
      chmod +x "$work/reply.sh"
      socat "TCP-LISTEN:$SRV_PORT,bind=127.0.0.1,fork,reuseaddr" EXEC:"$work/reply.sh" \
        >"$out" 2>"$work/server.err" &
      ;;
    busybox)
      SRV_PORT=$(free_port)
      mkdir -p "$work/www"
      : >"$work/www/index.html"
      busybox httpd -f -p "127.0.0.1:$SRV_PORT" -h "$work/www" >"$out" 2>"$work/server.err" &
      ;;
  esac
  SRV_PID=$!
  local i
  for ((i = 0; i < 300; i++)); do
    if ! kill -0 "$SRV_PID" 2>/dev/null; then
      echo "  $name ($mode) ended at start: $(head -c 300 "$work/server.err")" >&2
      SRV_PID=""
      return 1
    fi
    if [[ $name == socat || $name == busybox ]]; then
      # These print no port: wait until the chosen one listens.
      if command -v ss >/dev/null; then
        [[ -n $(ss -Htln "sport = :$SRV_PORT" 2>/dev/null) ]] && return 0
      elif ((i >= 10)); then
        return 0
      fi
    else
      SRV_PORT=$(awk '$1 == "PORT" { print $2; exit }' "$out")
      [[ -n $SRV_PORT ]] && return 0
    fi
    sleep 0.05
  done
  echo "  $name ($mode) printed no port within 15 s" >&2
  stop_server
  return 1
}

# SIGTERM, then up to 15 s for the server to end; a server that does not is killed and
# reported.
stop_server() {
  [[ -z $SRV_PID ]] && return
  kill -TERM "$SRV_PID" 2>/dev/null
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$SRV_PID" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$SRV_PID" 2>/dev/null; then
    echo "  server pid $SRV_PID did not end within 15 s of SIGTERM: killed" >&2
    echo "stuck at stop: $1" >>"$work/notes"
    kill -KILL "$SRV_PID" 2>/dev/null
  fi
  wait "$SRV_PID" 2>/dev/null
  SRV_PID=""
}

supports() { # server mode
  case $1 in
    socat | busybox) [[ $2 == http ]] ;;
    *) return 0 ;;
  esac
}

: >"$work/rows.tsv"
: >"$work/rss.tsv"
: >"$work/notes"

run_row() { # server mode concurrency
  local name=$1 mode=$2 c=$3 count=$count_many limit=$limit_ms loose=()
  ((c == 1)) && count=$count_c1
  [[ $mode == close ]] && limit=$close_limit_ms
  [[ $name == busybox ]] && loose=(--loose)
  echo "  [$(($(date +%s) - started)) s] $name $mode concurrency $c ..." >&2
  if ! start_server "$name" "$mode"; then
    printf '%s\t%s\t%s\t-\t-\t-\t-\t-\t-\tno start\n' "$name" "$mode" "$c" >>"$work/rows.tsv"
    return
  fi
  local before after result
  before=$(overflows)
  result=$(timeout $((limit / 1000 + 60)) "$bin/bench_load" --port "$SRV_PORT" --mode "$mode" --concurrency "$c" \
    --count "$count" --time-limit-ms "$limit" "${loose[@]}" 2>"$work/load.err" | grep '^RESULT')
  after=$(overflows)
  if ! kill -0 "$SRV_PID" 2>/dev/null; then
    echo "$name $mode $c: the server ended during the row: $(head -c 300 "$work/server.err")" >>"$work/notes"
  fi
  if [[ $mode == http && ($name == program || $name == bare) ]]; then
    printf '%s\t%s\t%s\t%s\n' "$name" "$c" "$(status_field "$SRV_PID" VmRSS)" "$(status_field "$SRV_PID" Threads)" >>"$work/rss.tsv"
  fi
  stop_server "$name $mode $c"
  if [[ -z $result ]]; then
    printf '%s\t%s\t%s\t-\t-\t-\t-\t-\t%s\tstuck\n' "$name" "$mode" "$c" $((after - before)) >>"$work/rows.tsv"
    echo "stuck: $name $mode $c (the load generator was stopped)" >>"$work/notes"
    return
  fi
  local flag=""
  [[ $(field "$result" limited) == 1 ]] && flag="time limit"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$mode" "$c" \
    "$(field "$result" conn_per_s)" "$(field "$result" p50_us)" "$(field "$result" p99_us)" \
    "$(field "$result" errors)" "$(field "$result" done)" $((after - before)) "$flag" >>"$work/rows.tsv"
}

# ---- the table ----
servers=(bare bare15 program python)
if command -v socat >/dev/null; then servers+=(socat); else echo "socat: not installed, skipped" >>"$work/notes"; fi
# grep reads the whole list: with -q it could stop early and fail the pipe.
if command -v busybox >/dev/null && busybox --list 2>/dev/null | grep -x httpd >/dev/null; then
  servers+=(busybox)
else
  echo "busybox httpd: not installed, skipped" >>"$work/notes"
fi

if [[ -n $only ]]; then
  chosen=()
  for name in "${servers[@]}"; do [[ $only == *",$name,"* ]] && chosen+=("$name"); done
  servers=("${chosen[@]}")
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
[[ -n $(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null) ]] && commit="$commit with local changes"
total_before=$(overflows)
started=$(date +%s)
echo "measuring (every server fresh for every row) ..." >&2
for ((round = 1; round <= rounds; round++)); do
  ((rounds > 1)) && echo "  round $round of $rounds" >&2
  for name in "${servers[@]}"; do
    for mode in close http echo; do
      supports "$name" "$mode" || continue
      for c in 1 16 64; do run_row "$name" "$mode" "$c"; done
    done
  done
done
# Memory: the program and the bare server idle and holding idle connections.
hold_rss() { # server
  local name=$1
  echo "  [$(($(date +%s) - started)) s] $name holding $hold_count idle connections ..." >&2
  start_server "$name" http || return
  sleep 1
  local idle idleThreads held="" i rss last=0
  idle=$(status_field "$SRV_PID" VmRSS)
  idleThreads=$(status_field "$SRV_PID" Threads)
  "$bin/bench_load" --port "$SRV_PORT" --hold "$hold_count" --concurrency 1 --pace-us 100 --timeout-ms 20000 \
    --hold-ms 180000 >"$work/hold.out" 2>"$work/hold.err" &
  LOAD_PID=$!
  for ((i = 0; i < 1200; i++)); do
    held=$(awk '$1 == "HOLDING" { print $2; exit }' "$work/hold.out")
    [[ -n $held ]] && break
    kill -0 "$LOAD_PID" 2>/dev/null || break
    sleep 0.1
  done
  # Until every connection has its thread and the memory figure stands still.
  for ((i = 0; i < 300; i++)); do
    [[ -z $held ]] && break
    rss=$(status_field "$SRV_PID" VmRSS)
    if (($(status_field "$SRV_PID" Threads) + 16 >= idleThreads + held && rss == last)); then break; fi
    last=$rss
    sleep 0.2
  done
  local holding threads
  holding=$(status_field "$SRV_PID" VmRSS)
  threads=$(status_field "$SRV_PID" Threads)
  kill -TERM "$LOAD_PID" 2>/dev/null
  wait "$LOAD_PID" 2>/dev/null
  LOAD_PID=""
  stop_server "$name holding"
  if [[ -z $held || $held == 0 ]]; then
    echo "$name: no idle connection could be held" >>"$work/notes"
    return
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$idle" "$held" "$holding" "$threads" >>"$work/hold.tsv"
}
: >"$work/hold.tsv"
hold_rss program
hold_rss bare
total_after=$(overflows)
seconds=$(($(date +%s) - started))

cores=$(nproc)
echo
echo "Vornapax listener benchmarks: $cores cores, Linux $(uname -r), $( ((short)) && echo short || echo full) run, ${seconds} s"
echo "commit $commit; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cycles asked per row: $count_c1 at concurrency 1, $count_many at 16 and 64; close rows end after $((close_limit_ms / 1000)) s"
((rounds > 1)) && echo "each row: the round with the most conn/s of $rounds rounds (the ratios use the best rounds too)"
echo
awk -F'\t' '
  function ratio(value, base) { return (value != "-" && base > 0) ? sprintf("%.3f", value / base) : "-" }
  function rate(value) { return value == "-" ? -1 : value + 0 }
  {
    key = $1 "/" $2 "/" $3
    if (!(key in best)) { order[++rows] = key; best[key] = $0 }
    else { split(best[key], b, "\t"); if (rate($4) > rate(b[4])) best[key] = $0 }
  }
  END {
    for (i = 1; i <= rows; i++) {
      split(best[order[i]], f, "\t")
      if (f[1] == "bare" && f[4] != "-") ref[f[2] "/" f[3]] = f[4]
      if (f[1] == "bare15" && f[4] != "-") ref15[f[2] "/" f[3]] = f[4]
    }
    format = "%-8s %-5s %5s %9s %9s %9s %7s %7s %6s %8s %9s  %s\n"
    printf format, "server", "mode", "conc", "conn/s", "p50 us", "p99 us", "errors", "cycles", "ovfl", "vs bare", "vs bare15", ""
    for (i = 1; i <= rows; i++) {
      split(best[order[i]], f, "\t")
      key = f[2] "/" f[3]
      printf format, f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], ratio(f[4], ref[key]), ratio(f[4], ref15[key]), f[10]
    }
  }' "$work/rows.tsv"
echo
echo "conn/s: cycles per second; a cycle is connect .. end of stream (close: connect, then close at once)."
echo "p50/p99: cycle latency. ovfl: accept-queue overflows (SYNs dropped) during the row; each costs its"
echo "client a 1 s SYN retransmission. vs bare / vs bare15: conn/s over the bare thread-per-connection server"
echo "in the same mode and concurrency, with the deepest listen queue (as the program's listener) / one of 15."
echo "python: socketserver.ThreadingTCPServer with its defaults (listen queue 5). Close mode connects faster"
echo "than a short queue is accepted, so its rows with a short queue mostly show the 1 s retransmissions."
echo
echo "Memory (VmRSS)"
awk -F'\t' '$1 == "program" { printf "  program right after start        %8d KB\n", $2; exit }' "$work/hold.tsv"
awk -F'\t' '{ printf "  %-7s after the http row, conc %2s %8d KB, %d threads\n", $1, $2, $3, $4 }' "$work/rss.tsv"
awk -F'\t' '{
  printf "  %-7s idle %d KB, holding %d idle connections %d KB (%d threads): %.1f KB per idle connection\n",
    $1, $2, $3, $4, $5, ($4 - $2) / $3 }' "$work/hold.tsv"
awk -F'\t' '{ per[$1] = ($4 - $2) / $3 } END { if (per["bare"] > 0 && per["program"] > 0) printf "  program / bare per idle connection: %.1fx\n", per["program"] / per["bare"] }' "$work/hold.tsv"
echo
echo "Accept-queue overflows (TcpExtListenOverflows) over all rows: $total_before before, $total_after after: $((total_after - total_before))"
if [[ -s $work/notes ]]; then
  echo
  echo "Notes"
  sed 's/^/  /' "$work/notes"
fi
echo
short_flag=()
((short)) && short_flag=(--short)
timeout 600 "$bin/bench_ui" "${short_flag[@]}" || echo "bench_ui did not finish (exit $?)"
