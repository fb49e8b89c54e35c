"""Inspection helpers for logical-line records."""

from pysource import _fastaccess, symbolinfo
from pysource.compat import unicode

# Blank space allowed beyond the line text and tokens: positions given as
# plain pairs have no line text to measure their indentation against.
kSlack = _fastaccess.kLayoutSlack


def TextFromTokens(tokens):
    """Source text of a logical line, rebuilt from its tokens.

    tokens is a logical-line record (its fTokens are used), a sequence of
    (text, (row, col)) pairs, or a sequence of token texts. Positioned tokens
    are laid out at their rows and columns, relative to the first token's row,
    so the text keeps the line's indentation and layout (blanks stand in for
    tabs) and a token's (row, col) points at it in the result; tokens whose
    positions overlap are kept one blank apart. Plain texts are joined with
    symbolinfo.JoinTokens.

    Positions are the caller's, so the blank space is bounded: all the gaps
    together get at most the length of the record's line text plus that of
    the tokens (and kSlack); a gap beyond what is left becomes one separator.
    """
    pairs = getattr(tokens, 'fTokens', tokens)
    pairs = list(pairs)
    if not pairs:
        return b''
    if all(isinstance(p, (bytes, unicode)) for p in pairs):
        return symbolinfo.JoinTokens(pairs)
    line_text = getattr(tokens, 'fLineText', None)
    items = []
    for item in pairs:
        text, (tok_row, tok_col) = item
        if isinstance(text, unicode):
            text = text.encode('utf-8')
        items.append((text, tok_row, tok_col))
    return _fastaccess.LayOutTokens(items, len(line_text) if isinstance(line_text, bytes) else 0)
