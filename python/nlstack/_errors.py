"""The modules' errors and their one warning, as Python has them."""


class Error(Exception):
    """An error of an nlstack module.

    Attributes
    ----------
    identifier : str
        The module's identifier (``"nlstack:wrongRowCount"``, ...); empty for
        the argument-count errors, which carry none.
    message : str
        The module's message, word for word as in Octave and MATLAB (without
        Octave's ``"<module>: "`` prefix).

    Every error raised is also the built-in that fits, so ``except
    TypeError`` works as well as ``except nlstack.Error``.
    """

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message


class ArgumentTypeError(Error, TypeError):
    """An argument of the wrong class (``nlstack:notRealDouble``) or count."""


class ArgumentValueError(Error, ValueError):
    """An argument of the right class with a wrong value, length or shape."""


class SizeOverflowError(Error, OverflowError):
    """A size beyond 32 bits, or a length beyond 64 (``nlstack:sizeOverflow``)."""


class OutOfMemoryError(Error, MemoryError):
    """An output the host could not allocate (``nlstack:outOfMemory``)."""


class StackOutOfRangeWarning(RuntimeWarning):
    """``nlstack:stackOutOfRange``: a stack value that is no 0-based pixel index.

    The call still computes (such a value samples a clamped position). Silence
    it with ``warnings.simplefilter("ignore", nlstack.StackOutOfRangeWarning)``;
    ``"error"`` stops the call before anything is created.
    """

    identifier = "nlstack:stackOutOfRange"


class SigmaBelowOneUnitWarning(UserWarning):
    """``nlstack:sigmaBelowOneUnit``: an integer image's sigma below one grey level.

    Sigma is in the image's own units (25 for a uint8 image means 25 grey
    levels); a sigma such as 0.1 was most likely meant for a 0..1 image. The
    call still computes.
    """

    identifier = "nlstack:sigmaBelowOneUnit"


for _class in (Error, ArgumentTypeError, ArgumentValueError, SizeOverflowError, OutOfMemoryError,
               StackOutOfRangeWarning, SigmaBelowOneUnitWarning):
    _class.__module__ = "nlstack"


_BY_IDENTIFIER = {
    "": ArgumentTypeError,
    "nlstack:notRealDouble": ArgumentTypeError,
    "nlstack:badImageClass": ArgumentTypeError,
    "nlstack:sizeOverflow": SizeOverflowError,
    "nlstack:outOfMemory": OutOfMemoryError,
}


def error_for(identifier, message):
    """The exception for a module error (called by the extension)."""
    return _BY_IDENTIFIER.get(identifier, ArgumentValueError)(identifier, message)


def warning_for(identifier):
    """The warning category of a module warning (called by the extension)."""
    return SigmaBelowOneUnitWarning if identifier == SigmaBelowOneUnitWarning.identifier else StackOutOfRangeWarning
