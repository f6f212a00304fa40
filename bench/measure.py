#!/usr/bin/env python3
"""Runs one command and measures it as one process tree.

    measure.py OUT_FILE CMD [ARGS...]

OUT_FILE gets one line of six numbers:
    wall  tree_cpu  own_cpu  peak_children  mean_children  exit_status
wall is elapsed seconds; tree_cpu is user+sys seconds of the command and of
every process it waited for (the tools); own_cpu is user+sys of the command's
own process alone, all its threads included, without the processes it started;
peak_children and mean_children count its child processes running at once,
sampled every 50 ms.

The counts are read from /proc/PID/stat while the finished command is still a
zombie (waitid with WNOWAIT), so threads are counted as they are and children
apart, which neither `time` nor `perf stat -i` (it misses threads started later)
gives.
"""
import os
import subprocess
import sys
import time


def running_children(pid):
    count = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                count += len(f.read().split())
        except OSError:
            pass
    return count


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: measure.py OUT_FILE CMD [ARGS...]")
    out_file, cmd = sys.argv[1], sys.argv[2:]
    tick = os.sysconf("SC_CLK_TCK")
    start = time.monotonic()
    proc = subprocess.Popen(cmd)
    peak = total = samples = 0
    while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is None:
        n = running_children(proc.pid)
        peak = max(peak, n)
        total += n
        samples += 1
        time.sleep(0.05)
    wall = time.monotonic() - start
    with open(f"/proc/{proc.pid}/stat") as f:
        # After the command's name: field 3 (state) onwards; utime, stime,
        # cutime and cstime are fields 14 to 17.
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(v) / tick for v in fields[11:15])
    status = proc.wait()
    mean = total / samples if samples else 0.0
    with open(out_file, "w") as f:
        f.write(f"{wall:.3f} {utime + stime + cutime + cstime:.3f} {utime + stime:.3f} {peak} {mean:.2f} {status}\n")
    sys.exit(0 if status == 0 else 1)


if __name__ == "__main__":
    main()
