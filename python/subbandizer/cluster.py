"""Many files, or one long signal, on many processes: split_files and analyze_dask.

split_files runs split_file once per input, each in a process of its own: on a dask.distributed Client's
workers (one task per input), or without one in a local pool. analyze_dask cuts a dask array along time
into pieces that each run their own effects after a warm-up, so that every band sample is the one
analyze() gives for the whole signal.

Workers need only this package installed: every task is a function of this module.
"""
import concurrent.futures
import functools
import math
import multiprocessing
import operator
import os
import sys
from typing import List, NamedTuple, Optional

import numpy as np

from . import _core

# Attempts of an input whose process died, as distributed's allowed-failures (3) counts them locally.
_ATTEMPTS = 4


class SplitResult(NamedTuple):
    """One input of split_files: its folder, "ok" or "error", and for an error the message."""
    input: str
    folder: str
    status: str
    message: Optional[str] = None


def split_task(path, folder, settings):
    """One input of split_files, as a worker runs it: (status, message). The file is split as split_file
    splits it (the same bytes) but streamed block by block, neither it nor its bands held whole. The paths
    are made absolute, since a worker's folder need not be the caller's; a message names them as the
    caller gave them."""
    real_path, real_folder = os.path.abspath(path), os.path.abspath(folder)
    try:
        _core.split_sound(real_path, real_folder, **settings)
    except Exception as e:  # every failure of one input is its result; the others go on
        return "error", str(e).replace(real_folder, folder).replace(real_path, path)
    return "ok", None


def _remove_leftovers(folder, existed):
    """What a process killed in the middle of writing folder left there is put right by the pipeline's
    own recovery (its temporaries removed, an earlier run's file moved aside at a commit put back). A
    folder this call created and left empty is removed."""
    if not os.path.isdir(folder):
        return
    _core.recover_folder(folder)
    if not existed:
        try:
            os.rmdir(folder)  # only when empty
        except OSError:
            pass


class _Progress:
    """"split 3/64 files" on stderr, redrawn in place; nothing unless stderr is a terminal."""

    def __init__(self, total):
        self.total, self.done = total, 0
        self.on = total > 0 and sys.stderr.isatty()
        self._draw()

    def step(self):
        self.done += 1
        self._draw()

    def _draw(self):
        if self.on:
            sys.stderr.write(f"\rsplit {self.done}/{self.total} files")
            sys.stderr.flush()

    def close(self):
        if self.on:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _on_cluster(client, jobs, progress):
    from distributed import as_completed
    futures = {client.submit(split_task, *job, pure=False): i for i, job in enumerate(jobs)}
    done = [None] * len(jobs)
    with client.as_current():  # as_completed follows the current client, which need not be the default one
        for f in as_completed(list(futures)):
            i = futures[f]
            if f.status == "finished":
                done[i] = f.result()
            else:
                e = f.exception()
                # KilledWorker: every worker that ran it died, as many times as allowed-failures lets it.
                done[i] = "error", f"the worker processes splitting it died ({type(e).__name__}: {e})"
            progress.step()
    return done


def _on_local_processes(jobs, workers, progress):
    done = [None] * len(jobs)
    tries = [0] * len(jobs)
    left = list(range(len(jobs)))
    context = multiprocessing.get_context("forkserver")
    while left:
        # A process that dies breaks the pool and fails every input it still held; those go to a new pool,
        # each at most _ATTEMPTS times in all.
        with concurrent.futures.ProcessPoolExecutor(min(workers, len(left)), mp_context=context) as pool:
            futures = {pool.submit(split_task, *jobs[i]): i for i in left}
            left = []
            for f in concurrent.futures.as_completed(futures):
                i = futures[f]
                try:
                    done[i] = f.result()
                except concurrent.futures.process.BrokenProcessPool as e:
                    tries[i] += 1
                    if tries[i] < _ATTEMPTS:
                        left.append(i)
                        continue
                    done[i] = "error", f"the processes splitting it died ({type(e).__name__}: {e})"
                progress.step()
        left.sort()
    return done


def split_files(inputs, out, *, client=None, jobs=None, **settings) -> List[SplitResult]:
    """Splits every input into its band folder out/<stem>/, as subbandize INPUT... --out OUT does: the same
    folders, manifests and bytes, each input committed by itself. settings as for split_file (the bank's
    settings, format, flush). Two inputs with one stem are refused before any work (ValueError, the
    tool's message), as is a bad setting.

    With client (a dask.distributed.Client) every input is one task on its workers, which need this
    package installed and out on a file system they share with this process; a task whose worker dies is
    retried on another (distributed's allowed-failures) and then reported. Without one the inputs run in
    `jobs` local processes (default: the cores), started by the forkserver method.

    Returns one SplitResult per input, in input order: a failing input (an unreadable file, ...) is
    reported with the tool's message and does not stop the others. A process killed while writing leaves
    nothing: when the tasks are done, the temporaries in this call's folders are removed, and a folder left
    empty. A progress line goes to stderr when it is a terminal."""
    given = [os.fspath(p) for p in inputs]
    out = os.fspath(out)
    if "-" in given:
        raise ValueError("standard input cannot go to other processes; save it to a file and give its name")
    folders = _core.batch_folders(given, out)
    from . import Analyzer
    bank = {k: v for k, v in settings.items() if k not in ("format", "flush")}
    Analyzer(48000, **bank)  # a bad setting is refused here, once, rather than by every input
    existed = [os.path.isdir(f) for f in folders]
    out_existed = os.path.isdir(out)
    tasks = [(p, f, settings) for p, f in zip(given, folders)]
    progress = _Progress(len(tasks))
    try:
        if client is not None:
            done = _on_cluster(client, tasks, progress)
        else:
            done = _on_local_processes(tasks, jobs or os.cpu_count() or 1, progress) if tasks else []
    finally:
        progress.close()
        for f, e in zip(folders, existed):
            _remove_leftovers(f, e)
        if not out_existed:
            try:
                os.rmdir(out)
            except OSError:
                pass
    return [SplitResult(p, f, s, m) for p, f, (s, m) in zip(given, folders, done)]


def warm_up(analyzer) -> int:
    """The input samples before a piece of the signal that analyze_dask feeds a fresh Analyzer first: the
    bank's memory in whole blocks, as the bank gives it (Analyzer.warm_up)."""
    return analyzer.warm_up


def analyze_piece(before, x, rate, last, flush, settings):
    """The bands of x for analyze_dask: a fresh Analyzer runs `before` (the warm-up, whole blocks) first
    and drops its bands; the last piece of a signal ends with flush(). x is read in place, not copied."""
    from . import Analyzer
    a = Analyzer(rate, **settings)
    if len(before):
        a.process(before)
    bands = a.process(x)
    if last:
        bands = [np.concatenate([u, v]) for u, v in zip(bands, a.flush(flush))]
    return bands


def analyze_dask(x, rate, *, flush=True, **settings):
    """analyze() on a dask array x, (frames,) or (frames, channels), chunked along time: (bands, info), the
    bands dask arrays, each equal bit for bit to what analyze(x.compute(), rate, ...) gives, padding and
    flush included.

    The time axis is rechunked so that every piece starts on a block boundary (a chunk boundary moves down
    to a multiple of frame; the channels go into one chunk): chunks of whole blocks are taken as they
    are, others are copied into new ones first. Each piece is one task with its own Analyzer, which first runs the input
    before the piece, warm_up() samples of it: the bank's memory, (N-1)(2^S - 1) input samples for N taps
    and S stages (a node of stage s keeps N-1 samples at fs/2^s, (N-1)·2^s input samples, summed along the
    deepest path; the bank delay of "Info ORVS" for the four designs), rounded up to whole blocks. The
    filters hold nothing older, and nothing else lasts from block to block (the highpass sign rule
    restarts every block, and blocks fix the decimation phase), so after the warm-up every filter holds
    what it holds in one long run and the piece's bands are those of the whole signal, whatever the
    chunks. The first piece needs none; the last one also gives the padding and flush."""
    import dask.array as da
    from dask.base import tokenize
    from dask.core import flatten
    from dask.highlevelgraph import HighLevelGraph
    from . import Analyzer, Analysis, _band_info, _check_samples

    x = da.asarray(x)
    if x.ndim not in (1, 2):
        raise ValueError(f"x has {x.ndim} dimensions; pass (frames,) for one channel or (frames, channels)")
    if any(math.isnan(c) for c in x.shape):
        raise ValueError("x has chunks of unknown length; call x.compute_chunk_sizes() first")
    _check_samples(x)
    bank = Analyzer(rate, **settings)  # the settings are checked here, before any task
    frames, frame = x.shape[0], bank.frame
    warm = warm_up(bank)
    padding, tail = bank.tail_of(frames, flush)

    edges = sorted({int(e) // frame * frame for e in np.cumsum(x.chunks[0])[:-1]} - {0})
    starts, ends = [0] + edges, edges + [frames]
    x = x.rechunk({0: tuple(e - s for s, e in zip(starts, ends)), **({1: -1} if x.ndim == 2 else {})})

    # The graph by hand, so that it holds one task per piece and one per band and piece: a piece reads its
    # chunk of x as it is, and its warm-up is a slice of the chunks before (a task that is mostly a view).
    def chunk_keys(a):
        return list(flatten(a.__dask_keys__()))

    token = tokenize(x, rate, flush, settings)
    piece_name = f"analyze-piece-{token}"
    pieces, warms = {}, []
    for i, (s, e) in enumerate(zip(starts, ends)):
        w = min(s, warm)
        run = functools.partial(analyze_piece, rate=rate, last=e == frames, flush=flush, settings=settings)
        if w:
            before = x[s - w:s]
            warms.append(before)
            keys = chunk_keys(before)
            before_task = keys[0] if len(keys) == 1 else (np.concatenate, keys)
        else:
            before_task = np.zeros((0,) + x.shape[1:], x.dtype)
        pieces[(piece_name, i)] = (run, before_task, chunk_keys(x)[i])
    graph = HighLevelGraph.from_collections(piece_name, pieces, dependencies=[x, *warms])
    columns = () if x.ndim == 1 else (x.shape[1],)
    info = _band_info(bank, frames, x.shape[1] if x.ndim == 2 else 1, x.dtype, padding, tail)
    # Every piece but the last is whole blocks of input; the last also holds the padded block and the flush.
    blocks = [(e - s) // frame for s, e in zip(starts[:-1], ends[:-1])]
    blocks.append(info.blocks - sum(blocks))
    bands = []
    for b, m in enumerate(bank.samples_per_block):
        name = f"analyze-band{b}-{token}"
        index = (0,) if x.ndim == 2 else ()
        layers = {(name, i, *index): (operator.getitem, (piece_name, i), b) for i in range(len(starts))}
        g = HighLevelGraph({**graph.layers, name: layers}, {**graph.dependencies, name: {piece_name}})
        chunks = (tuple(k * m for k in blocks), *((c,) for c in columns))
        bands.append(da.Array(g, name, chunks, dtype=np.float64))
    return Analysis(bands, info)
