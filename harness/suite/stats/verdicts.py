"""Whether two builds differ in speed: an estimate of B/A, the ratio of their times, with its
95% confidence interval and a verdict, for the two ways the suite measures two builds.

The model. The logarithm of a sample (a wall time) is the build's level, plus the state of the
machine while the sample ran (its load, clock, caches, where the program landed), plus noise of
the sample's own. The machine's state changes slowly next to one run of a program, but it is not
the same from one `./suite run` to the next: the samples of one run share it. So they are not
independent draws of the build's level, and however many there are, they cannot tell the
difference between two builds from the difference between two states of the machine.

Alternated runs (`run --baseline`, several configurations of one `run`): round i times each
side once, one right after the other, A then B in even rounds and B then A in odd ones, so that
a trend in the machine's state favours neither side. The state of round i falls on both sides
alike and cancels from d_i = log(B_i / A_i); what remains is the samples' own noise, independent
from round to round. The estimate is the Hodges-Lehmann pseudo-median of the d_i (the median of
their pairwise means) and the interval the one that goes with Wilcoxon's signed-rank test, exact
up to 60 rounds and by the normal approximation beyond: they ask only that the d_i be independent
and symmetric about the true log ratio, so the odd slow sample of a busy machine moves neither
much. Six rounds are the fewest at which that test can reach 5%. The pairwise means of n rounds
are n(n + 1)/2: beyond WALSH_UP_TO rounds (a file made elsewhere, since no run takes so many),
the estimate is the median of the d_i and the interval and p-value those of the sign test by its
normal approximation, which ask less of the d_i (independence alone) and cost one sort.

Separately recorded runs (two results files, or history runs): the difference of two runs'
levels holds the change of the machine's state between them, which their samples cannot measure.
The model takes each run's level to be off the build's by as much as one of its samples is off
the run's median, and never by less than the run-to-run noise of the machine it ran on: a run's
level, as another run would find it, has the variance max(s, noise)^2 + (pi/2) s^2 / n, where s
is the spread of the logs of its n samples (1.4826 times their median absolute deviation) and
the second term is the uncertainty of their median. The noise is RUN_NOISE (2%, about what two
runs on a quiet machine differ by), and LOADED_RUN_NOISE (25%) for a run whose load exceeded
its machine's cores: ten like runs at load 5 on 2 cores gave medians whose spread from run to
run was 16% for orrery, 32% for spiral, 34% for greet and 54% for zcheck, while their samples
within a run spread by 3.5%, 5.5%, 34% and 27%; with 2%, 10 of the 36 pairs of neighbouring runs
were called different, with 25%, one. The estimate is the ratio of the medians; the interval and
the p-value come from Student's t with n_A + n_B - 2 degrees of freedom. The limits: the two
noise figures are this machine's, and a verdict between separate runs tells a difference from
two runs' noise only as far as they hold; on a busy machine only a large slowdown shows, and
alternated runs are the remedy. Four samples a side are the fewest it judges.

The verdict: `slower` when the whole interval lies above 1, `faster` when below, `no
significant difference` otherwise, `too few samples` when there are too few to judge. Every
command asks judge(), which picks the model by how the samples were taken.

Counts of instructions (judge_counts) need no model where they do not move: a program whose
every counted run on each side gave one count has the same count or another, exactly, and B/A
is their ratio. Counts that move from run to run (a threaded program, whose threads meet
differently each time) are judged as times are, by their logs: alternated rounds by the
signed-rank interval, separate runs by Student's t with no noise between runs, since no
state of the machine moves a count. A change of more than the threshold is `more instructions`
or `fewer instructions`; a smaller one is `within the threshold`.
"""

import collections
import math
import statistics
from dataclasses import dataclass

ALPHA = 0.05
FASTER = "faster"
SLOWER = "slower"
SAME = "no significant difference"
TOO_FEW = "too few samples"

PAIRED_MIN = 6  # rounds: with 6, all six d_i on one side gives p = 2 / 2^6 < 0.05
SEPARATE_MIN = 4  # samples a side
RUN_NOISE = 0.02
LOADED_RUN_NOISE = 0.25
EXACT_UP_TO = 60  # rounds; the signed-rank statistic's distribution by the normal one beyond
WALSH_UP_TO = 500  # rounds; the sign test beyond (the pairwise means grow as the square)
# Samples a side beyond which their logs, medians and spreads are taken by NumPy where it is
# installed (compare installs it): a results file may hold millions.
NUMPY_FROM = 10000
MAD_TO_SD = 1.4826  # the median absolute deviation of a normal sample, times this, is its sd


@dataclass(frozen=True)
class Verdict:
    verdict: str
    ratio: float = None  # the estimate of B/A; None without a sample on a side
    low: float = None  # the 95% interval of B/A, None with too few samples
    high: float = None
    p: float = None  # two-sided, of "B and A are as fast"
    paired: bool = False  # from alternated rounds


def pseudo_median(values):
    """Hodges-Lehmann: the median of the means of every pair (each value with itself too)."""
    walsh = [(values[i] + values[j]) / 2 for i in range(len(values))
             for j in range(i, len(values))]
    return statistics.median(walsh)


def signed_rank_counts(n):
    """counts[w]: how many of the 2^n sign patterns of the ranks 1..n give the positive ranks
    the sum w."""
    counts = [1]
    for rank in range(1, n + 1):
        grown = counts + [0] * rank
        for w, c in enumerate(counts):
            grown[w + rank] += c
        counts = grown
    return counts


def _ranks(values):
    """Ranks from 1, ties given the mean of their ranks."""
    order = sorted(range(len(values)), key=values.__getitem__)
    ranks = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return ranks


def signed_rank_p(d):
    """The two-sided p-value of Wilcoxon's signed-rank test of d against 0: exact when there
    are no zeros, no ties and at most EXACT_UP_TO values; by the normal approximation, with the
    variance corrected for ties, otherwise."""
    nonzero = [x for x in d if x != 0]
    n = len(nonzero)
    if n == 0:
        return 1.0
    magnitudes = [abs(x) for x in nonzero]
    ranks = _ranks(magnitudes)
    w = sum(r for r, x in zip(ranks, nonzero) if x > 0)
    if len(d) == n and len(set(magnitudes)) == n and n <= EXACT_UP_TO:
        counts = signed_rank_counts(n)
        w = round(w)
        below = sum(counts[:w + 1])
        above = sum(counts[w:])
        return min(1.0, 2 * min(below, above) / 2 ** n)
    mean = n * (n + 1) / 4
    ties = sum(c ** 3 - c for c in collections.Counter(magnitudes).values())
    variance = n * (n + 1) * (2 * n + 1) / 24 - ties / 48
    if variance <= 0:
        return 1.0
    z = max(0.0, abs(w - mean) - 0.5) / math.sqrt(variance)
    return min(1.0, 2 * (1 - statistics.NormalDist().cdf(z)))


def signed_rank_cut(n, alpha=ALPHA):
    """How many of the n(n+1)/2 pairwise means to cut from each end for the 1 - alpha interval
    of the pseudo-median; 0 when n is too small for any."""
    if n > EXACT_UP_TO:
        z = statistics.NormalDist().inv_cdf(1 - alpha / 2)
        cut = n * (n + 1) / 4 - z * math.sqrt(n * (n + 1) * (2 * n + 1) / 24)
        return max(0, math.floor(cut))
    counts = signed_rank_counts(n)
    total = 2 ** n
    below = 0
    cut = 0
    # The largest C with P(W <= C - 1) <= alpha / 2 cuts C means from each end.
    for w, c in enumerate(counts):
        below += c
        if below / total > alpha / 2:
            break
        cut = w + 1
    return cut


def paired(a, b, alpha=ALPHA):
    """The verdict of alternated samples: a[i] and b[i] from round i."""
    d = [math.log(y) - math.log(x) for x, y in zip(a, b) if x > 0 and y > 0]
    if not d:
        return Verdict(TOO_FEW, paired=True)
    if len(d) > WALSH_UP_TO:
        return by_signs(d, alpha)
    estimate = math.exp(pseudo_median(d))
    cut = signed_rank_cut(len(d), alpha)
    if len(d) < PAIRED_MIN or cut == 0:
        return Verdict(TOO_FEW, estimate, paired=True)
    walsh = sorted((d[i] + d[j]) / 2 for i in range(len(d)) for j in range(i, len(d)))
    low, high = math.exp(walsh[cut - 1]), math.exp(walsh[len(walsh) - cut])
    return Verdict(_judge(low, high), estimate, low, high, signed_rank_p(d), True)


def by_signs(d, alpha=ALPHA):
    """The verdict of many rounds: the median of the d_i, the interval between the order
    statistics k and n + 1 - k of the sorted d_i, k = (n - z sqrt(n)) / 2, and the sign test's
    p-value, both by the binomial's normal approximation."""
    ordered, n = sorted(d), len(d)
    z = statistics.NormalDist().inv_cdf(1 - alpha / 2)
    k = max(1, math.floor((n - z * math.sqrt(n)) / 2))
    low, high = math.exp(ordered[k - 1]), math.exp(ordered[n - k])
    above = sum(x > 0 for x in d)
    nonzero = above + sum(x < 0 for x in d)
    p = 1.0
    if nonzero:
        z_signs = max(0.0, abs(above - nonzero / 2) - 0.5) / (math.sqrt(nonzero) / 2)
        p = min(1.0, 2 * (1 - statistics.NormalDist().cdf(z_signs)))
    return Verdict(_judge(low, high), math.exp(statistics.median(ordered)), low, high, p, True)


def spread(logs):
    """The spread of the logs of a run's samples: their median absolute deviation, scaled to
    a standard deviation."""
    centre = statistics.median(logs)
    return MAD_TO_SD * statistics.median(abs(x - centre) for x in logs)


def level_variance(logs, run_noise=RUN_NOISE, s=None):
    """The variance of a run's level as another run of the same build would find it; s, the
    spread of the logs, when it is known."""
    s = spread(logs) if s is None else s
    return max(s, run_noise) ** 2 + (math.pi / 2) * s * s / len(logs)


def _summary(samples):
    """(the median of the samples, the logs of those above 0, the spread of the logs or None
    when there are none)."""
    if len(samples) > NUMPY_FROM:
        try:
            import numpy  # compare installs it; run's samples are few
        except ImportError:
            numpy = None
        if numpy is not None:
            values = numpy.asarray(samples, dtype=float)
            logs = numpy.log(values[values > 0])
            if not len(logs):
                return float(numpy.median(values)), [], None
            centre = numpy.median(logs)
            return (float(numpy.median(values)), logs,
                    MAD_TO_SD * float(numpy.median(numpy.abs(logs - centre))))
    logs = [math.log(s) for s in samples if s > 0]
    return statistics.median(samples), logs, spread(logs) if logs else None


def run_noise(loaded):
    """The run-to-run noise of a run, by whether its load exceeded its machine's cores."""
    return LOADED_RUN_NOISE if loaded else RUN_NOISE


def judge(a, b, alternated=False, overload_a=None, overload_b=None):
    """The verdict on B's samples against A's, as every command gives it: paired when the two
    sides alternated (a[i] and b[i] from round i); else as two separately recorded runs, each
    with the noise between runs of its machine, the larger one where its load exceeded its
    cores (overload_a, overload_b: why, or None)."""
    if alternated:
        return paired(a, b)
    return separate(a, b, noise_a=run_noise(overload_a), noise_b=run_noise(overload_b))


MORE = "more instructions"
FEWER = "fewer instructions"
SAME_COUNT = "same instructions"
WITHIN = "within the threshold"
NOT_COUNTED = "not counted"


def judge_counts(a, b, alternated=False, threshold=None):
    """The verdict on B's counts of instructions against A's (a count per counted run): exact
    where each side's counts do not move, by the times' models where they do; a change within
    `threshold` percent (when given) is WITHIN."""
    if not a or not b or min(a) <= 0 or min(b) <= 0:
        return Verdict(NOT_COUNTED)
    if len(set(a)) == 1 and len(set(b)) == 1:
        ratio = b[0] / a[0]
        found = Verdict(SAME_COUNT if ratio == 1 else MORE if ratio > 1 else FEWER, ratio,
                        ratio, ratio)
    else:
        try:
            timed = paired(a, b) if alternated else separate(a, b, noise_a=0, noise_b=0)
        except ZeroDivisionError:  # most counts equal on both sides: no spread to judge by
            ratio = statistics.median(b) / statistics.median(a)
            timed = Verdict(SAME if ratio == 1 else SLOWER if ratio > 1 else FASTER, ratio,
                            ratio, ratio)
        found = Verdict({SLOWER: MORE, FASTER: FEWER}.get(timed.verdict, timed.verdict),
                        timed.ratio, timed.low, timed.high, timed.p, timed.paired)
    if (found.verdict in (MORE, FEWER) and threshold is not None
            and abs(found.ratio - 1) * 100 <= threshold):
        return Verdict(WITHIN, found.ratio, found.low, found.high, found.p, found.paired)
    return found


def separate(a, b, alpha=ALPHA, noise_a=RUN_NOISE, noise_b=RUN_NOISE):
    """The verdict of the samples of two separately recorded runs, each with the run-to-run
    noise of its machine."""
    median_a, x, spread_a = _summary(a)
    median_b, y, spread_b = _summary(b)
    if not len(x) or not len(y):
        return Verdict(TOO_FEW)
    ratio = median_b / median_a
    if len(x) < SEPARATE_MIN or len(y) < SEPARATE_MIN:
        return Verdict(TOO_FEW, ratio)
    se = math.sqrt(level_variance(x, noise_a, spread_a) + level_variance(y, noise_b, spread_b))
    df = len(x) + len(y) - 2
    d = math.log(ratio)
    q = t_quantile(1 - alpha / 2, df)
    low, high = math.exp(d - q * se), math.exp(d + q * se)
    return Verdict(_judge(low, high), ratio, low, high, t_two_sided(d / se, df))


def _judge(low, high):
    if low > 1:
        return SLOWER
    if high < 1:
        return FASTER
    return SAME


def _incomplete_beta(a, b, x):
    """The regularised incomplete beta function I_x(a, b), by its continued fraction (Lentz's
    method), on the side of x where it converges fast."""
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    if x > (a + 1) / (a + b + 2):
        return 1 - _incomplete_beta(b, a, 1 - x)
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x)
                     + b * math.log1p(-x)) / a
    tiny = 1e-300
    f, c, d = 1.0, 1.0, 0.0
    for i in range(400):
        m = i // 2
        if i == 0:
            step = 1.0
        elif i % 2:
            step = -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1))
        else:
            step = (m * (b - m) * x) / ((a + 2 * m - 1) * (a + 2 * m))
        d = 1 + step * d
        d = 1 / (d if abs(d) > tiny else tiny)
        c = 1 + step / c
        c = c if abs(c) > tiny else tiny
        f *= c * d
        if abs(1 - c * d) < 1e-15:
            break
    return front * (f - 1)


def t_two_sided(t, df):
    """P(|T| >= |t|) for Student's t with df degrees of freedom."""
    return _incomplete_beta(df / 2, 0.5, df / (df + t * t))


def t_quantile(q, df):
    """The q quantile of Student's t with df degrees of freedom (q above 0.5), by bisection."""
    low, high = 0.0, 1.0
    while t_two_sided(high, df) > 2 * (1 - q):
        high *= 2
    for _ in range(100):
        middle = (low + high) / 2
        if t_two_sided(middle, df) > 2 * (1 - q):
            low = middle
        else:
            high = middle
    return (low + high) / 2
