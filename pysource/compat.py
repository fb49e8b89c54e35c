"""What differs between Python 2.7 and 3 for the host's Python code.

Texts are byte strings on both: `bytes` is str on 2.7. Indexing a byte string
gives a one-byte string on 2.7 and an int on 3, so code that looks at single
bytes slices (text[i:i + 1]) or goes through ByteSet and ByteAt.
"""

import sys

PY3 = sys.version_info[0] >= 3

if PY3:
    unicode = str
    unichr = chr
    long = int
    xrange = range
    basestring = str
    integer_types = (int,)
    izip = zip

    def Bchr(i):
        """The one-byte string of byte value i."""
        return bytes((i,))

    def NativeStr(text):
        """A byte text as the interpreter's str: on 3 decoded as UTF-8, each
        byte that is not part of valid UTF-8 a lone surrogate (surrogateescape)."""
        if isinstance(text, bytes):
            return text.decode('utf-8', 'surrogateescape')
        return text

    def ToBytes(text):
        """A str as bytes (UTF-8 on 3, the inverse of NativeStr); bytes unchanged."""
        if isinstance(text, str):
            return text.encode('utf-8', 'surrogateescape')
        return text
else:
    unicode = unicode  # noqa: F821 (a builtin on 2.7)
    unichr = unichr  # noqa: F821
    long = long  # noqa: F821
    xrange = xrange  # noqa: F821
    basestring = basestring  # noqa: F821
    integer_types = (int, long)
    from itertools import izip  # noqa: F401
    Bchr = chr

    def NativeStr(text):
        return text

    def ToBytes(text):
        return text


def ByteSet(text):
    """Frozen set of the one-byte strings of text."""
    return frozenset(text[i:i + 1] for i in range(len(text)))


def ByteValues(text):
    """The byte values (ints) of a byte string, on both."""
    return bytearray(text)
