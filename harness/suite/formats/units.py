"""Numbers for people, one way everywhere: seconds, bytes and ratios."""

# (seconds in the unit, its name), largest first.
TIME_UNITS = ((1.0, "s"), (1e-3, "ms"), (1e-6, "us"), (1e-9, "ns"))


def seconds(value):
    """A time: three significant figures in the largest unit that keeps the number at least 1
    (ns, us, ms, s) below a minute; minutes and seconds below an hour; hours and minutes
    beyond. "-" for None."""
    if value is None:
        return "-"
    if round(value, 1) >= 60:
        return duration(value)
    for i, (scale, name) in enumerate(TIME_UNITS):
        if value >= scale or name == "ns":
            text = f"{value / scale:#.3g}"
            if i > 0 and float(text) >= 1000:  # 999.96 us rounds to 1.00 ms
                scale, name = TIME_UNITS[i - 1]
                text = f"{value / scale:#.3g}"
            return text.rstrip(".") + " " + name


def duration(value):
    """A length of time rounded as an estimate reads best: tenths of a second below 10 s,
    whole seconds below a minute, minutes and seconds below an hour, hours and minutes
    beyond."""
    if value < 9.95:
        return f"{value:.1f} s"
    if value < 59.5:
        return f"{value:.0f} s"
    if round(value / 60) < 60:
        whole = round(value)
        return f"{whole // 60} min {whole % 60:02d} s"
    minutes = round(value / 60)
    return f"{minutes // 60} h {minutes % 60:02d} min"


def size(count):
    """A size in bytes: bytes below a KiB, then KiB and MiB to one decimal. "-" for None."""
    if count is None:
        return "-"
    if count < 1024:
        return f"{count} B"
    if count < 1024 * 1024:
        return f"{count / 1024:.1f} KiB"
    return f"{count / (1024 * 1024):.1f} MiB"


def ratio(value, digits=3):
    """A ratio to `digits` decimals; "-" for None."""
    return "-" if value is None else f"{value:.{digits}f}"


def count(value):
    """A count, whole and exact, its thousands separated by commas: a count of instructions
    differs from another in its last digits. "-" for None."""
    return "-" if value is None else f"{round(value):,}"
