"""What happens while a long call runs in the main thread: a Ctrl-C, or
another thread that keeps noting the time."""

import contextlib
import signal
import threading
import time


def interrupt_after(seconds, heard=None):
    """Raises KeyboardInterrupt in the main thread after `seconds`, as Ctrl-C
    would, calling `heard` first with the frame that was running. Returns the
    handler to give to stop_interrupting."""

    def handler(signum, frame):
        if heard is not None:
            heard(frame)
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    return previous


def stop_interrupting(previous):
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def lateness_of_interrupt(call, seconds=0.3):
    """How many seconds after an alarm `seconds` into `call()`, raising
    KeyboardInterrupt as Ctrl-C would, the interrupt reaches the caller;
    None when the call returns first."""
    due = time.perf_counter() + seconds
    previous = interrupt_after(seconds)
    try:
        call()
    except KeyboardInterrupt:
        return time.perf_counter() - due
    finally:
        stop_interrupting(previous)
    return None


@contextlib.contextmanager
def ticking(interval=0.001):
    """Yields a list to which another thread appends time.perf_counter() about
    every `interval` seconds while the block runs: times that fall inside a
    call show that the call let the thread run."""
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(interval)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        yield ticks
    finally:
        done.set()
        ticker.join()
