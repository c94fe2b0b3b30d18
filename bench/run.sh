#!/usr/bin/env bash
# Builds the benchmarks (Release) and measures the program's listener against a bare
# thread-per-connection server, a Python socketserver script and, where installed,
# socat and busybox httpd, the program again with its log recorded to a file at
# concurrency 16 and 64, and the program in a real window (an X server and a window
# manager, as a user has them) at every concurrency. Every server is started fresh for
# every row; all traffic
# stays on loopback. Prints the table of speed, the table of the servers' CPU time per
# cycle, what recording costs and whether the file holds every line, the real window
# against the offscreen one, then memory, the
# idle program's CPU, accept-queue overflows, the window's own figures (bench_ui) and
# the log's: finding in a full log, recording per line (bench_log).
#
#   bench/run.sh [--short] [--rounds N] [--servers a,b,...] [--cores N] [--compare NAME=DIR]...
#
# --short: about 2,000 cycles per row, a quick look.
# --rounds N: measure the whole table N times and show each row's best round, so that
#   a moment when something else takes the machine's cores does not decide a ratio.
# --servers: only these of bare, program, columns (the program with the log's times and
#   peers columns shown), recording (the program recording its log),
#   window (the program in a real window: Xvfb and openbox), python, socat, busybox, and
#   bare15, the bare server with a listen queue of 15, which only this option measures
#   (bare is always measured: the ratios need it; columns, recording and window are read
#   against program).
# --cores N: every server (and bench_ui) runs on the first N of the cores this run may
#   use, the load generator on the others; it needs at least N + 1 cores and refuses
#   to run otherwise.
# --compare NAME=DIR: another build of the program (DIR holds its bench_form_server, such
#   as an older commit's build-bench/bench), measured as server NAME right after each
#   program row, and set against it in a table of its own; it may be given more than once.
# The build goes to build-bench under the repository root, or to $VORNAPAX_BENCH_DIR.
set -uo pipefail

short=0
rounds=1
only=""
cores_asked=0
compare=() # NAME=DIR
expect=""
for arg in "$@"; do
  if [[ $expect == rounds || $expect == cores ]]; then
    [[ $arg =~ ^[1-9][0-9]*$ ]] || { echo "--$expect wants a number, not: $arg" >&2; exit 2; }
    if [[ $expect == rounds ]]; then rounds=$arg; else cores_asked=$arg; fi
    expect=""
    continue
  elif [[ $expect == servers ]]; then
    only=",bare,$arg," expect=""
    continue
  elif [[ $expect == compare ]]; then
    [[ $arg =~ ^[a-z][a-z0-9_-]*=.+ && -x ${arg#*=}/bench_form_server ]] ||
      { echo "--compare wants NAME=DIR with DIR/bench_form_server, not: $arg" >&2; exit 2; }
    compare+=("$arg") expect=""
    continue
  fi
  case $arg in
    --short) short=1 ;;
    --rounds) expect=rounds ;;
    --servers) expect=servers ;;
    --cores) expect=cores ;;
    --compare) expect=compare ;;
    -h | --help)
      awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
      exit 0
      ;;
    *)
      echo "unknown argument: $arg (try --help)" >&2
      exit 2
      ;;
  esac
done
[[ -n $expect ]] && { echo "--$expect wants a value" >&2; exit 2; }

# The cores this run may use, one number a line, from a list such as "0-3,8,10-11".
allowed_cores() {
  awk '$1 == "Cpus_allowed_list:" {
    n = split($2, parts, ",")
    for (i = 1; i <= n; i++) {
      if (split(parts[i], range, "-") == 2) { for (c = range[1] + 0; c <= range[2] + 0; c++) print c }
      else print parts[i]
    }
  }' /proc/self/status
}
# Numbers, one a line, as a list such as "0-1,4" (what taskset takes).
ranges() {
  awk 'NR == 1 || $1 != last + 1 { if (NR > 1) printf "%s,", (first == last ? first : first "-" last); first = $1 }
    { last = $1 } END { print (first == last ? first : first "-" last) }'
}
server_cores="" load_cores=""
pin_server=() pin_load=()
if ((cores_asked > 0)); then
  mapfile -t usable < <(allowed_cores)
  if ((${#usable[@]} <= cores_asked)); then
    echo "--cores $cores_asked: this run may use ${#usable[@]} cores; the servers need $cores_asked" \
      "and the load generator at least one more" >&2
    exit 2
  fi
  command -v taskset >/dev/null || { echo "--cores needs taskset (util-linux)" >&2; exit 2; }
  server_cores=$(printf '%s\n' "${usable[@]:0:cores_asked}" | ranges)
  load_cores=$(printf '%s\n' "${usable[@]:cores_asked}" | ranges)
  pin_server=(taskset -c "$server_cores")
  pin_load=(taskset -c "$load_cores")
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${VORNAPAX_BENCH_DIR:-$root/build-bench}
bin=$build/bench
work=$(mktemp -d)
SRV_PID=""
LOAD_PID=""

DISPLAY_PID=""
WM_PID=""

cleanup() {
  [[ -n $LOAD_PID ]] && kill -TERM "$LOAD_PID" 2>/dev/null
  [[ -n $SRV_PID ]] && kill -KILL "$SRV_PID" 2>/dev/null
  [[ -n $WM_PID ]] && kill -TERM "$WM_PID" 2>/dev/null
  [[ -n $DISPLAY_PID ]] && kill -TERM "$DISPLAY_PID" 2>/dev/null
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
# The listener's reply, for the servers that are not ours (python, socat).
"$bin/bench_reference_server" --print-reply >"$work/reply.txt"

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
hz=$(getconf CLK_TCK) # clock ticks per second, the unit of /proc/PID/stat's times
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

# CPU time of a server, as "user system" clock ticks: utime and stime of the process
# (fields 14 and 15 of /proc/PID/stat, all its threads, ended ones too) with cutime and
# cstime (16, 17: the children it has waited for), plus the same of every child still
# running, so that a server forking per connection is counted whole. A process gone
# between the two reads counts nothing rather than twice.
tree_ticks() { # pid
  local pid=$1 stat fields user=0 system=0 child pair
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || { echo "0 0"; return; }
  read -ra fields <<<"${stat##*) }" # the name in brackets may hold blanks; field 3 on
  user=$((fields[11] + fields[13]))
  system=$((fields[12] + fields[14]))
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    read -ra pair <<<"$(tree_ticks "$child")"
    user=$((user + pair[0])) system=$((system + pair[1]))
  done
  echo "$user $system"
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
      "${pin_server[@]}" "$bin/bench_form_server" "${echo_flag[@]}" >"$out" 2>"$work/server.err" &
      ;;
    window)
      local echo_flag=()
      [[ $mode == echo ]] && echo_flag=(--echo)
      QT_QPA_PLATFORM=xcb DISPLAY=$window_display "${pin_server[@]}" "$bin/bench_form_server" "${echo_flag[@]}" \
        >"$out" 2>"$work/server.err" &
      ;;
    columns)
      local echo_flag=()
      [[ $mode == echo ]] && echo_flag=(--echo)
      VORNAPAX_BENCH_COLUMNS=1 "${pin_server[@]}" "$bin/bench_form_server" "${echo_flag[@]}" \
        >"$out" 2>"$work/server.err" &
      ;;
    recording)
      local echo_flag=()
      [[ $mode == echo ]] && echo_flag=(--echo)
      rm -f "$work/record.log"
      VORNAPAX_BENCH_RECORD=$work/record.log "${pin_server[@]}" "$bin/bench_form_server" "${echo_flag[@]}" \
        >"$out" 2>"$work/server.err" &
      ;;
    bare) "${pin_server[@]}" "$bin/bench_reference_server" --mode "$mode" >"$out" 2>"$work/server.err" & ;;
    compare:*)
      local echo_flag=()
      [[ $mode == echo ]] && echo_flag=(--echo)
      "${pin_server[@]}" "${name#compare:}/bench_form_server" "${echo_flag[@]}" >"$out" 2>"$work/server.err" &
      ;;
    bare15)
      "${pin_server[@]}" "$bin/bench_reference_server" --mode "$mode" --backlog 15 >"$out" 2>"$work/server.err" &
      ;;
    python)
      "${pin_server[@]}" python3 "$here/python_server.py" "$mode" "$work/reply.txt" >"$out" 2>"$work/server.err" &
      ;;
    socat)
      SRV_PORT=$(free_port)
      # A fork per connection runs a shell that reads the request header up to its
      # empty line, then sends the same 104 bytes as the program and ends.
      printf '#!/bin/sh\nwhile IFS= read -r line; do case $line in "" | "\r") break ;; esac; done\nexec cat "%s"\n' \
        "$work/reply.txt" >"$work/reply.sh"
      chmod +x "$work/reply.sh"
      "${pin_server[@]}" socat "TCP-LISTEN:$SRV_PORT,bind=127.0.0.1,fork,reuseaddr" EXEC:"$work/reply.sh" \
        >"$out" 2>"$work/server.err" &
      ;;
    busybox)
      SRV_PORT=$(free_port)
      mkdir -p "$work/www"
      : >"$work/www/index.html"
      "${pin_server[@]}" busybox httpd -f -p "127.0.0.1:$SRV_PORT" -h "$work/www" >"$out" 2>"$work/server.err" &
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
: >"$work/record.tsv"
: >"$work/rss.tsv"
: >"$work/notes"

run_row() { # server mode concurrency
  local name=$1 mode=$2 c=$3 count=$count_many limit=$limit_ms loose=()
  ((c == 1)) && count=$count_c1
  [[ $mode == close ]] && limit=$close_limit_ms
  [[ $name == busybox ]] && loose=(--loose)
  echo "  [$(($(date +%s) - started)) s] $name $mode concurrency $c ..." >&2
  local start_as=$name other
  for other in "${compare[@]}"; do [[ ${other%%=*} == "$name" ]] && start_as=compare:${other#*=}; done
  if ! start_server "$start_as" "$mode"; then
    printf '%s\t%s\t%s\t-\t-\t-\t-\t-\t-\tno start\t%s\t-\t-\n' "$name" "$mode" "$c" "$round" >>"$work/rows.tsv"
    return
  fi
  local before after result cpu_before cpu_after user="-" system="-"
  before=$(overflows)
  read -ra cpu_before <<<"$(tree_ticks "$SRV_PID")"
  result=$(timeout $((limit / 1000 + 60)) "${pin_load[@]}" "$bin/bench_load" --port "$SRV_PORT" --mode "$mode" \
    --concurrency "$c" --count "$count" --time-limit-ms "$limit" "${loose[@]}" 2>"$work/load.err" | grep '^RESULT')
  read -ra cpu_after <<<"$(tree_ticks "$SRV_PID")"
  after=$(overflows)
  if kill -0 "$SRV_PID" 2>/dev/null; then
    user=$((cpu_after[0] - cpu_before[0])) system=$((cpu_after[1] - cpu_before[1]))
  else
    echo "$name $mode $c: the server ended during the row: $(head -c 300 "$work/server.err")" >>"$work/notes"
  fi
  if [[ $mode == http && ($name == program || $name == bare) ]]; then
    printf '%s\t%s\t%s\t%s\n' "$name" "$c" "$(status_field "$SRV_PID" VmRSS)" "$(status_field "$SRV_PID" Threads)" >>"$work/rss.tsv"
  fi
  stop_server "$name $mode $c"
  if [[ $name == recording ]]; then
    # The server checked its file once its window and recording had ended.
    printf '%s\t%s\t%s\t%s\n' "$mode" "$c" "$round" \
      "$(grep -m 1 '^RECORD' "$work/server.out" || echo 'RECORD no check: the server did not end')" >>"$work/record.tsv"
    rm -f "$work/record.log"
  fi
  if [[ -z $result ]]; then
    printf '%s\t%s\t%s\t-\t-\t-\t-\t-\t%s\tstuck\t%s\t-\t-\n' "$name" "$mode" "$c" $((after - before)) \
      "$round" >>"$work/rows.tsv"
    echo "stuck: $name $mode $c (the load generator was stopped)" >>"$work/notes"
    return
  fi
  local flag=""
  [[ $(field "$result" limited) == 1 ]] && flag="time limit"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$mode" "$c" \
    "$(field "$result" conn_per_s)" "$(field "$result" p50_us)" "$(field "$result" p99_us)" \
    "$(field "$result" errors)" "$(field "$result" done)" $((after - before)) "$flag" "$round" "$user" "$system" \
    >>"$work/rows.tsv"
}

# ---- the table ----
servers=(bare program columns recording python)
if command -v socat >/dev/null; then servers+=(socat); else echo "socat: not installed, skipped" >>"$work/notes"; fi
# grep reads the whole list: with -q it could stop early and fail the pipe.
if command -v busybox >/dev/null && busybox --list 2>/dev/null | grep -x httpd >/dev/null; then
  servers+=(busybox)
else
  echo "busybox httpd: not installed, skipped" >>"$work/notes"
fi

# The real window: an X server of its own (Xvfb, on the servers' cores when they are
# pinned) and a window manager on it, which activates the window when it is mapped.
window_display=""
start_display() {
  if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "window: Xvfb or openbox not installed, skipped (scripts/install-deps.sh test installs them)" >>"$work/notes"
    return 1
  fi
  "${pin_server[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
    >/dev/null 2>"$work/xvfb.err" &
  DISPLAY_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  if [[ ! -s $work/display ]]; then
    echo "window: Xvfb did not start: $(head -c 300 "$work/xvfb.err")" >>"$work/notes"
    return 1
  fi
  window_display=:$(head -n 1 "$work/display")
  DISPLAY=$window_display "${pin_server[@]}" openbox >/dev/null 2>"$work/openbox.err" &
  WM_PID=$!
  sleep 1 # openbox takes the screen within a moment; a window mapped before is not activated
  kill -0 "$WM_PID" 2>/dev/null || { echo "window: openbox did not start" >>"$work/notes"; return 1; }
}
servers+=(window)

if [[ -n $only ]]; then
  [[ $only == *",recording,"* || $only == *",window,"* || $only == *",columns,"* ]] &&
    only="$only,program," # read against program
  chosen=()
  for name in bare bare15 "${servers[@]:1}"; do [[ $only == *",$name,"* ]] && chosen+=("$name"); done
  servers=("${chosen[@]}")
fi
if [[ " ${servers[*]} " == *" window "* ]] && ! start_display; then
  chosen=()
  for name in "${servers[@]}"; do [[ $name != window ]] && chosen+=("$name"); done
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
    # The recording and window rows run right after the program's of the same mode and
    # concurrency, so that they meet the same machine.
    [[ $name == recording || $name == window || $name == columns ]] && continue
    for mode in close http echo; do
      supports "$name" "$mode" || continue
      for c in 1 16 64; do
        run_row "$name" "$mode" "$c"
        if [[ $name == program && " ${servers[*]} " == *" window "* ]]; then
          run_row window "$mode" "$c"
        fi
        if [[ $name == program && " ${servers[*]} " == *" columns "* ]]; then
          run_row columns "$mode" "$c"
        fi
        if [[ $name == program && $c != 1 && " ${servers[*]} " == *" recording "* ]]; then
          run_row recording "$mode" "$c"
        fi
        if [[ $name == program ]]; then
          for other in "${compare[@]}"; do run_row "${other%%=*}" "$mode" "$c"; done
        fi
      done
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
  "${pin_load[@]}" "$bin/bench_load" --port "$SRV_PORT" --hold "$hold_count" --concurrency 1 --pace-us 100 \
    --timeout-ms 20000 --hold-ms 180000 >"$work/hold.out" 2>"$work/hold.err" &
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

# The idle program. utime + stime come in clock ticks (10 ms at the usual 100 Hz: 0.1%
# of a core over 10 s), so the time its threads spent on a core is read as well, in
# nanoseconds from /proc/PID/task/*/schedstat, with their context switches.
threads_snapshot() { # pid: "thread nanoseconds-on-a-core context-switches" per thread
  local task ns
  for task in /proc/"$1"/task/*; do
    ns=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
    awk -v id="${task##*/}" -v ns="$ns" '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print id, ns, n + 0 }' \
      "$task/status" 2>/dev/null
  done
}
idle_row() { # label
  local ticks_before ticks_after t0 t1
  read -ra ticks_before <<<"$(tree_ticks "$SRV_PID")"
  threads_snapshot "$SRV_PID" >"$work/idle.before"
  t0=$(date +%s%N)
  sleep "$idle_seconds"
  read -ra ticks_after <<<"$(tree_ticks "$SRV_PID")"
  threads_snapshot "$SRV_PID" >"$work/idle.after"
  t1=$(date +%s%N)
  # A thread started in between counts whole; one that ended in between is missing here
  # (but not from the ticks).
  awk -v label="$1" -v ticks=$((ticks_after[0] + ticks_after[1] - ticks_before[0] - ticks_before[1])) \
    -v hz="$hz" -v wall=$(((t1 - t0) / 1000)) '
    NR == FNR { ns[$1] = $2; switches[$1] = $3; next }
    { busy += $2 - ns[$1]; woken += $3 - switches[$1] }
    END {
      printf "  %-30s %7.3f%% of one core (%.1f ms on a core in %.1f s); utime + stime %d ticks (%.2f%%);" \
        " %.1f context switches/s\n", label, busy / 1e3 / wall * 100, busy / 1e6, wall / 1e6, ticks,
        ticks / hz * 1e6 / wall * 100, woken / (wall / 1e6)
    }' "$work/idle.before" "$work/idle.after" >>"$work/idle.txt"
}
idle_program() {
  echo "  [$(($(date +%s) - started)) s] the idle program, ${idle_seconds} s after start and ${idle_seconds} s after load ..." >&2
  start_server program http || return
  sleep 2
  idle_row "right after start"
  timeout 120 "${pin_load[@]}" "$bin/bench_load" --port "$SRV_PORT" --mode http --concurrency 16 --count 2000 \
    --time-limit-ms 60000 >/dev/null 2>&1
  sleep 2
  idle_row "after 2,000 http cycles"
  stop_server "program idle"
}
: >"$work/idle.txt"
idle_seconds=10
idle_program
total_after=$(overflows)
seconds=$(($(date +%s) - started))

cores=$(nproc)
echo
echo "Vornapax listener benchmarks: $cores cores, Linux $(uname -r), $( ((short)) && echo short || echo full) run, ${seconds} s"
echo "commit $commit; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n $server_cores ]]; then
  echo "servers and bench_ui pinned to cores $server_cores (taskset), the load generator to cores $load_cores"
else
  echo "servers and the load generator share all $cores cores"
fi
echo "cycles asked per row: $count_c1 at concurrency 1, $count_many at 16 and 64; close rows end after $((close_limit_ms / 1000)) s"
echo "listen queues: bare SOMAXCONN, held to net.core.somaxconn = $(cat /proc/sys/net/core/somaxconn 2>/dev/null || echo '?')"
((rounds > 1)) && echo "each row: the round with the most conn/s of $rounds rounds (the ratios use the best rounds too)"
echo
# rows.tsv: server mode conc conn/s p50 p99 errors cycles ovfl flag round user-ticks system-ticks
# The tables' awk: a row's CPU per cycle in microseconds (-1 when unknown), and, for the
# tables of a server against the program, one positive figure over another.
row_cpu='function cpu(user, sys, cycles) { return (user != "-" && cycles > 0) ? (user + sys) * 1e6 / hz / cycles : -1 }'
positive_ratio='function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%.3f", a / b) : "-" }'
awk -F'\t' -v hz="$hz" "$row_cpu"'
  function ratio(value, base) { return (value != "-" && base > 0) ? sprintf("%.3f", value / base) : "-" }
  function rate(value) { return value == "-" ? -1 : value + 0 }
  {
    key = $1 "/" $2 "/" $3
    if (!(key in best)) { order[++rows] = key; best[key] = $0 }
    else { split(best[key], b, "\t"); if (rate($4) > rate(b[4])) best[key] = $0 }
    if ($1 == "bare") { bareCpu[$2 "/" $3 "/" $11] = cpu($12, $13, $8); bareTicks[$2 "/" $3 "/" $11] = $12 + $13 }
    if ($1 == "bare15") with15 = 1
  }
  END {
    for (i = 1; i <= rows; i++) {
      split(best[order[i]], f, "\t")
      if (f[1] == "bare" && f[4] != "-") ref[f[2] "/" f[3]] = f[4]
      if (f[1] == "bare15" && f[4] != "-") ref15[f[2] "/" f[3]] = f[4]
    }
    # The vs bare15 column only when there are bare15 rows (%.0s prints nothing).
    format = "%-8s %-5s %5s %9s %9s %9s %7s %7s %6s %8s" (with15 ? " %9s" : "%.0s") "  %s\n"
    printf format, "server", "mode", "conc", "conn/s", "p50 us", "p99 us", "errors", "cycles", "ovfl", "vs bare", "vs bare15", ""
    for (i = 1; i <= rows; i++) {
      split(best[order[i]], f, "\t")
      key = f[2] "/" f[3]
      printf format, f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], ratio(f[4], ref[key]), ratio(f[4], ref15[key]), f[10]
    }

    printf "\nCPU time of the server per cycle (user + system, of the rows above)\n"
    format = "%-8s %-5s %5s %10s %10s %10s %8s %9s\n"
    printf format, "server", "mode", "conc", "CPU us", "user us", "system us", "vs bare", "CPU ms"
    for (i = 1; i <= rows; i++) {
      split(best[order[i]], f, "\t")
      us = cpu(f[12], f[13], f[8])
      if (us < 0) { printf format, f[1], f[2], f[3], "-", "-", "-", "-", "-"; continue }
      # busybox httpd ignores SIGCHLD, so the kernel reaps its children without adding
      # their time to it: only the accepting process is counted, and no ratio is shown.
      mark = f[1] == "busybox" ? "*" : ""
      same = f[2] "/" f[3] "/" f[11]  # the bare row of the same round
      vs = (mark == "" && bareCpu[same] > 0) ? sprintf("%.2f", us / bareCpu[same]) : "-"
      if (vs != "-" && (f[12] + f[13] < 10 || bareTicks[same] < 10)) vs = "(" vs ")"
      printf format, f[1], f[2], f[3], sprintf("%.0f%s", us, mark), sprintf("%.0f", f[12] * 1e6 / hz / f[8]),
        sprintf("%.0f", f[13] * 1e6 / hz / f[8]), vs,
        sprintf("%.0f", (f[12] + f[13]) * 1000 / hz)
    }
  }' "$work/rows.tsv"
echo
echo "conn/s: cycles per second; a cycle is connect .. end of stream (close: connect, then close at once)."
echo "p50/p99: cycle latency. ovfl: accept-queue overflows (SYNs dropped) during the row; each costs its"
echo "client a 1 s SYN retransmission. vs bare: conn/s over the bare thread-per-connection server in the same"
echo "mode and concurrency, with the deepest listen queue, as the program's (bare15, only with --servers: 15)."
echo "python: socketserver.ThreadingTCPServer with its defaults (listen queue 5). Close mode connects faster"
echo "than a short queue is accepted, so its rows with a short queue mostly show the 1 s retransmissions."
echo "CPU: utime + stime of the server process from /proc/PID/stat (all its threads, with the children it"
echo "has reaped and those still running) from just before to just after the row's load, per cycle done;"
echo "vs bare: over the bare server's in the same mode, concurrency and round; in brackets where either"
echo "side took fewer than 10 clock ticks ($((1000 / hz)) ms each), which makes the ratio coarse. * busybox: its"
echo "accepting process only (the kernel reaps its per-connection children and adds their time to nobody)."
# The rows of the servers named in $1 (space-separated) against the program's row of the
# same mode, concurrency and round: conn/s and CPU per cycle, each with its ratio; $2 heads
# the program's columns, and with $3 = 1 each row starts with its server's name.
against_program() {
  awk -F'\t' -v hz="$hz" -v names="$1" -v label="$2" -v named="$3" "$row_cpu $positive_ratio"'
    BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) wanted[list[i]] = 1 }
    {
      key = $2 "/" $3 "/" $11
      if ($1 == "program") { rate[key] = $4; us[key] = cpu($12, $13, $8); ticks[key] = $12 + $13 }
      if ($1 in wanted) { rows[++m] = $0 }
    }
    END {
      format = "%-5s %5s %5s %9s %9s %8s %9s %9s %8s\n"
      if (named) printf "%-10s ", "build"
      printf format, "mode", "conc", "round", "conn/s", label, "ratio", "CPU us", label, "ratio"
      for (i = 1; i <= m; i++) {
        split(rows[i], f, "\t")
        key = f[2] "/" f[3] "/" f[11]
        mine = cpu(f[12], f[13], f[8])
        r = ratio(mine, us[key])
        if (r != "-" && (f[12] + f[13] < 10 || ticks[key] < 10)) r = "(" r ")"
        if (named) printf "%-10s ", f[1]
        printf format, f[2], f[3], f[11], f[4], (key in rate) ? rate[key] : "-", ratio(f[4], rate[key]),
          (mine < 0) ? "-" : sprintf("%.0f", mine), (us[key] > 0) ? sprintf("%.0f", us[key]) : "-", r
      }
    }' "$work/rows.tsv"
}
if [[ -s $work/record.tsv ]]; then
  echo
  echo "Recording the log to a file (recording: the program with its log recorded, against program, the"
  echo "same mode, concurrency and round; the writer's queue holds at most 16 MiB of lines)"
  # record.tsv: mode conc round RECORD-line
  awk -F'\t' -v hz="$hz" "$row_cpu $positive_ratio"'
    FILENAME == ARGV[1] {
      key = $2 "/" $3 "/" $11
      if ($1 == "program") { rate[key] = $4; us[key] = cpu($12, $13, $8); ticks[key] = $12 + $13 }
      if ($1 == "recording") { rows[++n] = $0; recTicks[key] = $12 + $13 }
      next
    }
    { check[$1 "/" $2 "/" $3] = $4 }
    END {
      format = "%-5s %5s %5s %9s %9s %8s %9s %9s %8s  %s\n"
      printf format, "mode", "conc", "round", "conn/s", "program", "ratio", "CPU us", "program", "ratio", "the file"
      for (i = 1; i <= n; i++) {
        split(rows[i], f, "\t")
        key = f[2] "/" f[3] "/" f[11]
        mine = cpu(f[12], f[13], f[8])
        r = ratio(mine, us[key])
        if (r != "-" && (recTicks[key] < 10 || ticks[key] < 10)) r = "(" r ")"
        c = check[key]
        split(c, word, " ")
        if (word[2] ~ /^lines=/ && substr(word[2], 7) == substr(word[3], 8) && word[4] == "order=ok" && word[5] == "stamps=ok") {
          c = substr(word[2], 7) " lines = the lines logged, in order"
        } else {
          sub(/^RECORD /, "", c)
        }
        shownRate = (key in rate) ? rate[key] : "-"
        shownMine = (mine < 0) ? "-" : sprintf("%.0f", mine)
        shownProgram = (us[key] > 0) ? sprintf("%.0f", us[key]) : "-"
        printf format, f[2], f[3], f[11], f[4], shownRate, ratio(f[4], rate[key]), shownMine, shownProgram, r, c
      }
    }' "$work/rows.tsv" "$work/record.tsv"
  echo "conn/s and CPU us per cycle as in the tables above; ratio: recording over program (conn/s: above 1 is"
  echo "faster; CPU: above 1 costs more). The file: the lines it holds against the lines the log added since the"
  echo "recording began (counted by the server after its end), the last of them equal to the log's, and no date"
  echo "and time before the one of the line above."
fi
if [[ " ${servers[*]} " == *" window "* ]]; then
  echo
  echo "The program in a real window (Xvfb $window_display and openbox) against offscreen, the same mode,"
  echo "concurrency and round"
  against_program window offscr. 0
  echo "ratio: window over offscreen (conn/s: above 1 is faster; CPU: the program process alone, above 1"
  echo "costs more; the X server's own work is not counted)."
fi
if ((${#compare[@]} > 0)); then
  echo
  echo "Other builds of the program against this one (program), the same mode, concurrency and round"
  names=""
  for other in "${compare[@]}"; do names="$names ${other%%=*}"; done
  against_program "$names" program 1
  echo "ratio: the other build over this one (conn/s: above 1 is faster; CPU: above 1 costs more)."
fi
echo
echo "Memory (VmRSS)"
awk -F'\t' '$1 == "program" { printf "  program right after start        %8d KB\n", $2; exit }' "$work/hold.tsv"
awk -F'\t' '{ printf "  %-7s after the http row, conc %2s %8d KB, %d threads\n", $1, $2, $3, $4 }' "$work/rss.tsv"
awk -F'\t' '{
  printf "  %-7s idle %d KB, holding %d idle connections %d KB (%d threads): %.1f KB per idle connection\n",
    $1, $2, $3, $4, $5, ($4 - $2) / $3 }' "$work/hold.tsv"
awk -F'\t' '{ per[$1] = ($4 - $2) / $3 } END { if (per["bare"] > 0 && per["program"] > 0) printf "  program / bare per idle connection: %.1fx\n", per["program"] / per["bare"] }' "$work/hold.tsv"
echo
echo "The idle program (bench_form_server, ${idle_seconds} s each)"
cat "$work/idle.txt"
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
load_flag=()
[[ -n $load_cores ]] && load_flag=(--load-cores "$load_cores")
timeout 600 "${pin_server[@]}" "$bin/bench_ui" "${short_flag[@]}" "${load_flag[@]}" ||
  echo "bench_ui did not finish (exit $?)"
echo
find_rounds=50
((short)) && find_rounds=10
timeout 300 "${pin_server[@]}" "$bin/bench_log" --rounds "$find_rounds" || echo "bench_log did not finish (exit $?)"
