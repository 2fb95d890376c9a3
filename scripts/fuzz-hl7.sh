#!/usr/bin/env bash
# Fuzzes the HL7 message reader with libFuzzer for a bounded time. Not part
# of the test command: it builds its own clang tree in build-fuzz/.
#
#   scripts/fuzz-hl7.sh [seconds, default 120]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
seconds=${1:-120}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR="$repo"
flags="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -g -O1"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Check -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_CHECK="$flags" -DCMAKE_C_FLAGS_CHECK="$flags" -DQUARVINE_BUILD_FUZZ=ON \
  -DQUARVINE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${QV_BUILD_JOBS:-$(nproc)}" --target hl7_message_fuzz

corpus=build-fuzz/hl7-corpus
mkdir -p "$corpus"
# Seeds: the shapes of message the links receive.
printf 'MSH|^~\\&|HIS|H|PACS|R|20240517083015||ORM^O01^ORM_O01|1|P|2.5.1|||AL||8859/1\rPID|1|2^^^A|123^^^HOSP&1.2&ISO^MR~9||Doe^John^^^^^L|M\\T\\|19800102|M\rPV1|1|O|||||1^Welby^M~^Doe|||||||B6||||V1\rORC|NW|1^H|2||SC||^^^20240520093000^^R\rZDS|1.2.3\rOBR|1|1||CT^Head^L|||||||||info|||9^House||ACC||S1||||CT||||||||||T&Tech\rOBX|1|NM|29463-7^W^LN||72.5|kg|||||F\rOBX|2|ED|PDF||^AP^PDF^Base64^SGk=\rNTE|1||a\\F\\b\\X0D0A\\c\\.br\\' >"$corpus/orm251"
printf 'MSH|^~\\&|HIS||PACS||2024||ORM^O01|2|P|2.3.1\rNTE|1\rPID|1||1||A^B&c|||F\rIN1|1\rIN2|1\rIN3|1\rORC|CA|1\rOBR|1|||X^Y|||||||||||1^A&b\rDG1|1\rOBX|1|DT|X||20240101\rCTI|1\rBLG|1' >"$corpus/orm231"
printf 'MSH|^~\\&|HIS||PACS||20240101||ORR^O02^ORR_O02|3|P|2.5.1\rMSA|AE|1|x|||207^y\rERR||PID^1^3^1^2^1|101^z|W\rNTE|1\rPID|1||1||A\rORC|OK|1\rOBR|1|||C\rZDS|1.2\rCTI|1' >"$corpus/orr"
printf 'MSH#$*!%%#HIS##PACS##20240101##ACK$O01#4#P#2.5.1\rMSA#AA#x!F!y' >"$corpus/separators"
ASAN_OPTIONS=detect_leaks=0 build-fuzz/tests/hl7/fuzz/hl7_message_fuzz "$corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=20 -print_final_stats=1
