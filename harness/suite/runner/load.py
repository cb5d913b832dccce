"""The load of this machine while the programs are timed: how many processes were runnable,
on average, over the runs themselves. The one-minute load average lags by a minute and more
(a run just after other work stopped still reads it as busy, a build just before counts as
load): this is the kernel's count of runnable tasks (the fourth field of /proc/loadavg, as
/proc/stat's procs_running), read every INTERVAL seconds from the first timed run to the
last, less the reading thread itself. A program being timed counts as one: a quiet machine
reads about 1, and more than its cores means that the programs waited for a processor."""

import threading

LOADAVG = "/proc/loadavg"
INTERVAL = 0.05


def runnable():
    """The processes runnable now, less the one reading; None where the kernel does not say."""
    try:
        with open(LOADAVG) as f:
            running = int(f.read().split()[3].split("/")[0])
    except (OSError, ValueError, IndexError):
        return None
    return max(0, running - 1)


class Meter:
    """Counts the runnable processes in a thread of its own from start() to stop(), which
    gives their mean (None without a reading)."""

    def __init__(self, interval=INTERVAL):
        self.interval = interval
        self.readings = []
        self._stop = threading.Event()
        self._thread = None

    def _read(self):
        while True:
            found = runnable()
            if found is not None:
                self.readings.append(found)
            if self._stop.wait(self.interval):
                return

    def start(self):
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._thread is not None:
            self._stop.set()
            self._thread.join()
            self._thread = None
        if not self.readings:
            return None
        return round(sum(self.readings) / len(self.readings), 2)
