"""The thread count of every call, for the whole process."""

import contextlib
import operator

from . import _core


def _setting(n):
    if n is None:
        return -1
    n = operator.index(n)
    if n < 0:
        raise ValueError("the thread count must be 0 (every core), a positive number or None")
    return n


def set_num_threads(n):
    """Set the threads of every later call, overriding ``NLSTACK_THREADS``.

    Parameters
    ----------
    n : int or None
        ``N >= 1``: N threads (at most 4 per available core); 0: one per
        core this process may run on; None: ``NLSTACK_THREADS`` decides
        again (its default is one per core).

    The setting is process-wide, read by each call as it starts; results do
    not depend on it, to the last bit.
    """
    _core.set_thread_override(_setting(n))


def get_num_threads():
    """The threads a call started now would use at most."""
    return _core.requested_threads()


@contextlib.contextmanager
def threads(n):
    """``with nlstack.threads(n):`` sets the thread count for the block.

    The count is that of `set_num_threads` and process-wide: calls on other
    Python threads during the block use it too. The previous setting comes
    back when the block ends.
    """
    previous = _core.set_thread_override(_setting(n))
    try:
        yield
    finally:
        _core.set_thread_override(previous)
