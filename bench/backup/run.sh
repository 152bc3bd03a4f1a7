#!/usr/bin/env bash
# Backup and restore benchmark on a generated membership database: our backup against
# mariadb-dump piped into gzip -9 and into pigz -9 -z, and against mydumper; our restore (on one
# connection per core, and with --threads 1) against zcat | mariadb on the same script and
# against myloader on mydumper's files of the same database.
#
#   bench/backup/run.sh [BUILD_DIR]
#
# Environment: AB_BENCH_PORT (3431), AB_BENCH_DIR (/tmp/ab-bench: sandbox, home, outputs),
# AB_BENCH_SCALE (1: 300000 members, about 400 MB of dump text) or AB_BENCH_MEMBERS (the member
# count itself), AB_BENCH_RUNS (3: rounds, each running every contender once, in turn, the backups
# in the opposite order every other round; also the backups with and without the checksum
# trailer whose medians are compared), AB_BENCH_KEEP=1
# leaves the sandbox running at the end. The data is generated once and kept in the sandbox.
#
# The sandbox's buffer pool is enlarged so that the data is in memory, as on a shop's server
# that has been running for a while, and its redo log (48 MB for the tests) to 1 GB, so that a
# load of a few hundred megabytes measures the loaders rather than the checkpoints of a small
# log. Every figure comes from this one run on this machine: the
# median of the rounds with the spread (lowest-highest); CPU seconds are the contender's own
# processes (user + system), server CPU seconds the mariadbd process's during the run. The
# server's floor for a restore is its CPU seconds divided by the cores: no client can load the
# data faster than the server can take it. After every restore the tables' CHECKSUM TABLE must
# equal the original's. Our restores run with --no-safety-backup: a safety backup is a backup,
# measured as one above.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
port=${AB_BENCH_PORT:-3431}
dir=${AB_BENCH_DIR:-/tmp/ab-bench}
scale=${AB_BENCH_SCALE:-1}
cores=$(nproc)
sbx=$dir/sandbox
home=$dir/home
out=$dir/out
db=abbench
small=abbench_small

runs=${AB_BENCH_RUNS:-3}

# A fresh clone has no build yet: one is configured (the same build type as the README's).
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" -j2 autobackup bench_backup >/dev/null
autobackup=$build/src/app/console/autobackup
bench=$build/bench/backup/bench_backup

mkdir -p "$dir" "$home" "$out"
"$root/scripts/mariadb-sandbox" up "$sbx" "$port" >/dev/null
cleanup() {
  if [ "${AB_BENCH_KEEP:-0}" != 1 ]; then "$root/scripts/mariadb-sandbox" down "$sbx" >/dev/null; fi
}
trap cleanup EXIT

client=(mariadb --defaults-file="$sbx/client.cnf")
dump=(mariadb-dump --defaults-file="$sbx/client.cnf" --single-transaction --hex-blob
      --default-character-set=gbk)
"${client[@]}" -e "SET GLOBAL innodb_buffer_pool_size = 2147483648, innodb_log_file_size = 1073741824"

# --- the membership database ---------------------------------------------------------------

generate() {
  local name=$1 n=$2
  echo "generating $name ($n members) ..." >&2
  "${client[@]}" -e "DROP DATABASE IF EXISTS \`$name\`; CREATE DATABASE \`$name\` DEFAULT CHARACTER SET gbk"
  sed -e '1,2d' "$root/sql/membership.sql" | "${client[@]}" "$name"
  # UTF-8 literals, converted by the server into the GBK columns; CHAR(... USING gbk) adds
  # characters from the whole GBK range, among them trail bytes 0x40-0x7E (0x5C, 0x7C).
  "${client[@]}" --default-character-set=utf8mb4 "$name" <<SQL
SET SESSION sql_mode = '';
INSERT INTO MemberInfo (id, serial, realName, sex, subbranchId, registerDate, state)
SELECT seq, LPAD(seq, 10, '0'),
       CONCAT(ELT(1 + seq % 20, '张','王','李','赵','刘','陈','杨','黄','周','吴','徐','孙','马',
                  '朱','胡','郭','何','高','林','罗'),
              CONVERT(CHAR(0xB0 + seq * 7 % 40, 0xA1 + seq * 13 % 94 USING gbk) USING utf8mb4),
              IF(seq % 10 = 0,
                 CONVERT(CHAR(0x81 + seq % 100, 0x40 + seq * 3 % 63 USING gbk) USING utf8mb4), '')),
       IF(seq % 2, '男', '女'), seq % 5,
       '2015-01-01' + INTERVAL seq % 3000 DAY + INTERVAL seq * 37 % 86400 SECOND, seq % 3
FROM seq_1_to_$n;
INSERT INTO MemberExInfo (id, idCard, mobile, telephone, birthday, isMarriage, image, address,
                          receiveNotify, description)
SELECT seq, CONCAT('1101', LPAD(seq * 7919 % 100000000, 14, '0')),
       CONCAT('13', LPAD(seq * 104729 % 1000000000, 9, '0')), CONCAT('010-', seq % 10000000),
       '1960-01-01' + INTERVAL seq * 17 % 16000 DAY, seq % 2,
       IF(seq % 20 = 0, RANDOM_BYTES(1024), NULL),
       CONCAT(ELT(1 + seq % 6, '北京市', '上海市', '广州市', '深圳市', '杭州市', '成都市'),
              ELT(1 + seq % 5, '朝阳区', '海淀区', '浦东新区', '天河区', '西湖区'),
              seq % 300, '号院', seq % 20, '栋'),
       3, IF(seq % 7 = 0, '老客户，喜欢周末来店', NULL)
FROM seq_1_to_$n;
INSERT INTO MemberCard (id, serial, password, cardTypeId, memberId, activeDate, activeSubbranchId,
                        expenseNumber, rechargeMoney, money, totalIntegral, integral,
                        presentTotal, present, checksum, lastRechargeDate, lastExpenseDate,
                        description, state, price, deposit)
SELECT seq, CONCAT('VIP', LPAD(seq, 8, '0')), seq * 31 % 1000000, 1 + seq % 6, seq,
       '2016-01-01' + INTERVAL seq % 2500 DAY, seq % 5, seq % 300, (seq * 7919 % 5000000) / 100,
       (seq * 104729 % 1000000) / 100 + 0.005 * (seq % 3), seq * 13 % 100000, seq * 7 % 50000,
       (seq % 1000) / 10, (seq % 500) / 10, CAST(seq * 2654435761 % 4294967296 AS CHAR),
       '2023-01-01' + INTERVAL seq % 700 DAY + INTERVAL seq % 86400 SECOND,
       '2023-06-01' + INTERVAL seq % 500 DAY + INTERVAL seq * 7 % 86400 SECOND,
       IF(seq % 9 = 0, '会员卡已挂失补办', '0'), 0, 100 * (1 + seq % 5), 10 * (seq % 3)
FROM seq_1_to_$n;
INSERT INTO MemberCardLog (memberId, cardId, cardSerial, type, refrenceId, datetime, subbranchId,
                           workstationId, operatorId, description)
SELECT seq % $n + 1, seq % $n + 1, CONCAT('VIP', LPAD(seq % $n + 1, 8, '0')), 40 + seq % 8,
       seq, '2020-01-01' + INTERVAL seq % 1800 DAY + INTERVAL seq * 53 % 86400 SECOND, seq % 5,
       seq % 12, -2,
       CONCAT(ELT(1 + seq % 5, '充值', '消费', '积分兑换', '卡类型变更', '赠送'), ' ',
              seq % 1000, '.', LPAD(seq % 100, 2, '0'), ' 元')
FROM seq_1_to_$((n * 5));
INSERT INTO MemberExpense (serial, memberId, memberCardId, cardSerial, sumMoney, rebate,
                           totalMoney, deductions, returnMoney, integral, isAccident, subbranchId,
                           workstationId, operatorId, datetime, description, state)
SELECT CONCAT('XF', LPAD(seq, 12, '0')), seq % $n + 1, seq % $n + 1,
       CONCAT('VIP', LPAD(seq % $n + 1, 8, '0')), (seq * 7919 % 200000) / 100, 0.9 + (seq % 10) / 100,
       (seq * 7919 % 200000) / 100 * 0.95, (seq % 50) / 10, 0, seq % 300, seq % 50 = 0, seq % 5,
       seq % 12, -2, '2020-01-01' + INTERVAL seq % 1800 DAY + INTERVAL seq * 61 % 86400 SECOND,
       ELT(1 + seq % 6, '洗车', '保养：更换机油、机滤', '四轮定位', '补胎', '空调清洗', '钣金喷漆'),
       0
FROM seq_1_to_$((n * 8 / 3));
SQL
}

members=${AB_BENCH_MEMBERS:-$((300000 * scale))}
have=$("${client[@]}" -N -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$db'")
if [ "$have" = 0 ] || [ "$("${client[@]}" -N -e "SELECT COUNT(*) FROM \`$db\`.MemberInfo")" != "$members" ]; then
  generate "$db" "$members"
fi
if [ "$("${client[@]}" -N -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$small'")" = 0 ]; then
  generate "$small" $((members / 10))
fi

password_hex=$("$bench" password 907358)
config() {
  cat >"$home/Config.xml" <<EOF
<?xml version="1.0" encoding="GB2312"?>
<SysConfig><Database><Server>127.0.0.1</Server><Port>$port</Port><UserName>root</UserName><Password>$password_hex</Password><Database>$1</Database><BackupPath>$2</BackupPath></Database><SaveDays><Days>2</Days></SaveDays></SysConfig>
EOF
}

# CHECKSUM TABLE of every table of the database, as one short digest.
checksums() {
  local tables
  tables=$("${client[@]}" -N -e "SELECT GROUP_CONCAT(CONCAT('\`$db\`.\`', table_name, '\`') ORDER BY table_name) FROM information_schema.tables WHERE table_schema = '$db' AND table_type = 'BASE TABLE'")
  "${client[@]}" -N -e "CHECKSUM TABLE $tables" | md5sum | cut -c1-12
}

# --- measurements --------------------------------------------------------------------------

server_pid=$(cat "$sbx/mariadbd.pid")
ticks=$(getconf CLK_TCK)
server_cpu() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$server_pid/stat"; }

results=$dir/results.txt
: >"$results"
# measure KIND NAME OUT_FILE COMMAND...: runs COMMAND with its standard output in OUT_FILE and
# appends "KIND NAME wall cpu rss_kb server_cpu" to the results (cpu: user + system of the
# command and its children; rss: the peak of the largest process).
measure() {
  local kind=$1 name=$2 out_file=$3
  shift 3
  local s0 s1
  s0=$(server_cpu)
  /usr/bin/time -f "%e %U %S %M" -o "$dir/time.txt" "$@" >"$out_file"
  s1=$(server_cpu)
  read -r wall user sys rss <"$dir/time.txt"
  echo "$kind $name $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $rss $(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.2f", b - a }')" >>"$results"
}

sum_before=""
mismatches=0
check_restore() {  # NAME
  local sum
  sum=$(checksums)
  echo "checksum $1 $sum" >>"$results"
  if [ "$sum" != "$sum_before" ]; then
    echo "!! $1: the tables' checksums differ from the original's" >&2
    mismatches=$((mismatches + 1))
  fi
}

facts() {
  echo "machine: $cores cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))," \
    "$(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo) memory, $(uname -sr)"
  echo "software: $(mariadbd --version 2>/dev/null | sed 's/^[^ ]* *//' | cut -d' ' -f1-3)," \
    "$(mydumper --version 2>&1 | head -1), $(pigz --version 2>&1 | head -1)"
}
echo "start: $(uptime)" >"$dir/load.txt"

echo "warming up (a plain mariadb-dump, also the size of its text) ..." >&2
dump_text=$("${dump[@]}" "$db" | wc -c)
sum_before=$(checksums)

config "$db" "$out"
rm -rf "$out"/*.bak "$out/mydumper"
mydumper_cmd=(mydumper -h 127.0.0.1 -P "$port" -u root -p 907358 -B "$db" --compress
              --threads "$cores" --trx-consistency-only -o "$out/mydumper" -v 1)
myloader_cmd=(myloader -h 127.0.0.1 -P "$port" -u root -p 907358 -d "$out/mydumper"
              --threads "$cores" -o -v 1)

backup_with() {
  case $1 in
    ours)
      rm -f "$out"/*.bak
      measure backup ours "$dir/path.txt" "$autobackup" --home "$home" backup ;;
    pigz) measure backup pigz /dev/null bash -c '"$@" | pigz -9 -z -p '"$cores"' >'"$out/pigz.sql.zz" _ "${dump[@]}" "$db" ;;
    mydumper)
      rm -rf "$out/mydumper"
      measure backup mydumper /dev/null "${mydumper_cmd[@]}" ;;
    gzip) measure backup gzip /dev/null bash -c '"$@" | gzip -9 >'"$out/gzip.sql.gz" _ "${dump[@]}" "$db" ;;
  esac
}
for round in $(seq "$runs"); do
  echo "backups, round $round of $runs ..." >&2
  # The order turns round by round, so that a machine that speeds up or slows down during the
  # run favours no one; ours and the pigz pipeline always run next to each other.
  if [ $((round % 2)) = 1 ]; then
    order="ours pigz mydumper gzip"
  else
    order="gzip mydumper pigz ours"
  fi
  for who in $order; do backup_with "$who"; done
done
file=$(cat "$dir/path.txt")
ours_size=$(stat -c %s "$file")
ours_text=$("$autobackup" --home "$home" verify "$file" | sed -n 's/.*, \([0-9]*\) bytes of script in.*/\1/p')
pigz_size=$(stat -c %s "$out/pigz.sql.zz")
gzip_size=$(stat -c %s "$out/gzip.sql.gz")
mydumper_size=$(du -sb "$out/mydumper" | cut -f1)

echo "single-stream zlib level 9 of our script ..." >&2
single=$("$bench" single "$file")
single_size=$(sed -n 's/.*single=\([0-9]*\).*/\1/p' <<<"$single")

echo "our backup of a database a tenth the size ..." >&2
config "$small" "$out/small"
measure small backup-small "$dir/path-small.txt" "$autobackup" --home "$home" backup
small_file=$(cat "$dir/path-small.txt")
small_text=$("$autobackup" --home "$home" verify "$small_file" | sed -n 's/.*, \([0-9]*\) bytes of script in.*/\1/p')
measure small restore-small /dev/null "$autobackup" --home "$home" --yes restore --no-safety-backup "$small_file"
rm -f "$small_file"
config "$db" "$out"

# zcat reads gzip, not zlib: the same script is given to it as a gzip file, made beforehand.
pigz -d -z -c "$file" | gzip -6 >"$out/ours.sql.gz"
for round in $(seq "$runs"); do
  echo "restores, round $round of $runs ..." >&2
  measure restore ours /dev/null "$autobackup" --home "$home" --yes restore --no-safety-backup "$file"
  check_restore ours
  measure restore myloader /dev/null "${myloader_cmd[@]}"
  check_restore myloader
  measure restore zcat /dev/null bash -c 'zcat "$1" | "${@:2}"' _ "$out/ours.sql.gz" "${client[@]}"
  check_restore zcat
  measure restore ours-1 /dev/null "$autobackup" --home "$home" --yes restore --no-safety-backup --threads 1 "$file"
  check_restore ours-1
done
echo "end: $(uptime)" >>"$dir/load.txt"

echo "the checksum trailer's cost: backups with and without it, alternately ..." >&2
checksum_cost=$("$bench" checksums "$port" "$db" "${AB_BENCH_RUNS:-3}")

# --- report --------------------------------------------------------------------------------

# stats KIND NAME FIELD: "median low high" of a field (3 wall, 4 cpu, 5 rss, 6 server cpu).
stats() {
  awk -v k="$1" -v n="$2" -v f="$3" '$1 == k && $2 == n { v[++c] = $f }
    END {
      for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      m = c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
      printf "%s %s %s", m, v[1], v[c]
    }' "$results"
}
median() { stats "$1" "$2" "$3" | cut -d' ' -f1; }
spread() { stats "$1" "$2" "$3" | awk '{ printf "%s-%s", $2, $3 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

row() {  # KIND NAME LABEL [BYTES]
  local wall cpu rss srv
  wall=$(median "$1" "$2" 3)
  cpu=$(median "$1" "$2" 4)
  rss=$(median "$1" "$2" 5)
  srv=$(median "$1" "$2" 6)
  local ours_wall
  ours_wall=$(median "$1" ours 3)
  printf "%-44s %7s %13s %7s %8s %7s %9s" "$3" "$wall" "$(spread "$1" "$2" 3)" "$cpu" "$srv" \
    "$(mb $((rss * 1024)))" "$(ratio "$wall" "$ours_wall")"
  if [ "$1" = backup ]; then
    printf " %11s %9s\n" "$4" "$(ratio "$4" "$ours_size")"
  else
    printf " %9s\n" "$(ratio "$wall" "$(awk -v s="$srv" -v c="$cores" 'BEGIN { printf "%.2f", s / c }')")"
  fi
}

echo
echo "AutoBackup backup and restore benchmark: database $db ($members members)," \
  "median of $runs rounds (spread lowest-highest)"
facts
sed 's/^/load at the /' "$dir/load.txt"
echo "dump text: ours $(mb "$ours_text") MB, mariadb-dump $(mb "$dump_text") MB"
echo
printf "%-44s %7s %13s %7s %8s %7s %9s %11s %9s\n" "backup" "wall s" "spread" "CPU s" \
  "server s" "RSS MB" "time/ours" "bytes" "size/ours"
row backup ours "ours (autobackup backup)" "$ours_size"
row backup pigz "mariadb-dump | pigz -9 -z -p $cores" "$pigz_size"
row backup mydumper "mydumper -c -t $cores --trx-consistency-only" "$mydumper_size"
row backup gzip "mariadb-dump | gzip -9" "$gzip_size"
echo "ours against one level-9 stream of the same script: size x$(awk -v a="$ours_size" -v b="$single_size" 'BEGIN { printf "%.5f", a / b }')"
echo
printf "%-44s %7s %13s %7s %8s %7s %9s %9s\n" "restore" "wall s" "spread" "CPU s" "server s" \
  "RSS MB" "time/ours" "x floor"
row restore ours "ours (autobackup restore, $cores conn.)"
row restore ours-1 "ours, --threads 1"
row restore zcat "zcat | mariadb (our script)"
row restore myloader "myloader -t $cores (mydumper's files)"
echo "(x floor: wall time over the server's own CPU seconds divided by $cores cores)"
echo
echo "targets: restore ours against zcat | mariadb x$(ratio "$(median restore zcat 3)" "$(median restore ours 3)") (>= 1.5)," \
  "against myloader x$(ratio "$(median restore myloader 3)" "$(median restore ours 3)") (>= 1.0);" \
  "backup against the pigz pipeline x$(ratio "$(median backup pigz 3)" "$(median backup ours 3)") (>= 1.0)"
# The pigz pipeline's time over ours in each round (they run next to each other): less affected
# by a machine whose speed drifts than the ratio of the medians.
echo "backup against the pigz pipeline round by round: $(awk '
    $1 == "backup" && $2 == "ours" { o[++no] = $3 }
    $1 == "backup" && $2 == "pigz" { p[++np] = $3 }
    END {
      for (i = 1; i <= no && i <= np; i++) r[i] = p[i] / o[i]
      c = i - 1
      for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
      m = c % 2 ? r[(c + 1) / 2] : (r[c / 2] + r[c / 2 + 1]) / 2
      printf "median x%.3f (x%.3f-x%.3f over %d rounds)", m, r[1], r[c], c
    }' "$results")"
echo "peak RSS of ours: backup $(mb $(($(median backup ours 5) * 1024))) MB and restore" \
  "$(mb $(($(median restore ours 5) * 1024))) MB for $(mb "$ours_text") MB of text;" \
  "backup $(mb $(($(median small backup-small 5) * 1024))) MB and restore" \
  "$(mb $(($(median small restore-small 5) * 1024))) MB for $(mb "$small_text") MB"
restores=$(grep -c '^checksum' "$results")
if [ "$mismatches" = 0 ]; then
  echo "checksums: all $restores restores give the original's tables back ($sum_before)"
else
  echo "checksums: $mismatches of $restores restores differ from the original ($sum_before)"
fi
echo "checksum trailer (median of $runs alternating backups each, seconds): $checksum_cost"
[ "$mismatches" = 0 ]
