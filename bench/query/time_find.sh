# Sourced by the C-FIND benchmarks after tests/support/server.sh, with $port
# (the server's DICOM port, which knows the calling AE title BENCH_FIND) and
# $runs set.

# time_find LABEL ARGS...: QV_BENCH_RUNS searches on one association of
# findscu; each is timed from the request leaving to the final response
# arriving (findscu's log lines, stamped as they come), so process start-up
# and association set-up are not in the figure. Prints the median and the
# slowest in milliseconds.
time_find() {
  local label=$1
  shift
  findscu -S -aet BENCH_FIND -aec PACS_Quarvine -v --repeat "$runs" 127.0.0.1 "$port" \
    -k QueryRetrieveLevel=STUDY -k StudyInstanceUID= -k PatientName= -k StudyDate= \
    -k NumberOfStudyRelatedInstances= "$@" 2>&1 |
    perl -MTime::HiRes=time -ne '$| = 1; printf "%.6f %s", time, $_' |
    awk -v label="$label" '
      / Sending Find Request/ { start = $1; answers = 0 }
      /Find Response: [0-9]+ \(Pending\)/ { answers++ }
      / Received Final Find Response/ { n++; t[n] = ($1 - start) * 1000; last = answers }
      END {
        if (n == 0) { printf "%-34s no search answered\n", label; exit 1 }
        asort(t)
        printf "%-34s %4d answers  median %7.1f ms  slowest %7.1f ms  (%d runs)\n", label, last, t[int((n + 1) / 2)], t[n], n
      }'
}
