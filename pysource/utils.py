"""Text utilities of the host: splitting source text into logical-line records."""

from pysource import _fastaccess
from pysource.compat import unicode


def GetLogicalsFromText(text, fstrings312=False):
    """Returns the list of logical-line records (CLogicalLine) of a source text.

    `text` is bytes; unicode is encoded as UTF-8 first. Each record carries its
    tokens with (row, col) positions, kind, first line, line text, indentation
    and parent scope. The records' fLineText, concatenated, give back the text
    (less a leading UTF-8 byte-order mark). Empty text gives [].

    fstrings312 lexes f-strings as 3.12 does (a replacement field may hold
    strings with the same quote, comments and line breaks); without it, as
    the earlier versions do, where the string ends at its first unescaped quote.
    """
    return _fastaccess._SplitLogicals(_Bytes(text), 1 if fstrings312 else 0)


def GetLogicalsNoting(text):
    """(GetLogicalsFromText(text), differs): differs tells whether some f-string
    of the text ends elsewhere when lexed as 3.12 does, so that
    GetLogicalsFromText(text, True) gives other records."""
    return _fastaccess._SplitLogicalsNoting(_Bytes(text))


def _Bytes(text):
    if isinstance(text, unicode):
        return text.encode('utf-8')
    if not isinstance(text, bytes):
        raise TypeError('Expected bytes, got %.200s' % type(text).__name__)
    return text


def InAsyncDef(logical):
    """Whether a logical lies in the body of an `async def`, at any depth.

    This is CPython 3.6's rule: its tokenizer makes `async` and `await`
    keywords from an `async def` to the end of that function's body, nested
    scopes (plain defs, classes) included. The `async def` line itself is not
    inside; the parser sees its `async` keyword there on its own.
    """
    scope = logical.fParentScope
    seen = set()
    # A chain set by hand may loop: each record is looked at once.
    while scope is not None and id(scope) not in seen:
        seen.add(id(scope))
        if scope.fKind == 2 and StartsAsyncDef(scope):
            return True
        scope = scope.fParentScope
    return False


def StartsAsyncDef(logical):
    """Whether the first two tokens, comments and backslashes aside, are `async def`."""
    seen = 0
    for i in range(logical.fTokenCount):
        text = logical.GetTokenString(i)
        if text.startswith((b'#', b'\\')):
            continue
        if text != (b'async', b'def')[seen]:
            return False
        seen += 1
        if seen == 2:
            return True
    return False


def LineBreaks(logical):
    """The line breaks in a record's text (a \\r\\n counts once, a \\r alone once)."""
    text = logical.fLineText
    return text.count(b'\n') + text.count(b'\r') - text.count(b'\r\n')
