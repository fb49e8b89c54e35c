"""Names across lines: scopes, bindings, references and diagnostics of one file.

    from pysource import analysis, resolver

    result = analysis.AnalyzeText(b'import os\\ndef f(x):\\n    return os.sep + y\\n')
    module = resolver.Resolve(result)
    module.Outline()                 # [('def', 'f', 2, 3, [])]
    module.DefinitionsAt(3, 12)      # [<Binding import os 1:8>]
    module.Diagnostics()             # [(3, 21, 'F821', "undefined name 'y'")]

Resolve reads the records of a FileAnalysis: their kind, their enclosing
def or class record (fParentScope) and their tokens with positions. Each
line's tokens are read once more here to place every name: which scope it
belongs to (lambdas and comprehensions open scopes inside a line), whether it
is bound, read or deleted, and at which column (f-string fields, string
annotations and type comments included). A read the analyzer recorded that
the token reading did not place is added at the string that holds it. Lines
with a syntax error contribute nothing.

The scope rules are Python's: class bodies are not visible from their
methods, comprehensions have their own scope (Python 2's list
comprehensions excepted) but for their first iterable and the target of an
assignment expression, global and nonlocal redirect, a name bound anywhere in
a function is local throughout it. Symbols() gives each scope's parameters,
locals, globals, free and cell names as CPython's compiler computes them.

References resolve to a binding, to a builtin of the language version, to
nothing known after a star import ('unknown') or to nothing ('undefined').
At module and class level, and for the function's own names, a binding
counts only once it has happened (in line order); names read in a function
body from enclosing scopes see every binding there, since the body runs later.
"""

import bisect
import operator
import os
import re

from pysource import _fastaccess, utils
from pysource.compat import NativeStr, PY3, ToBytes, izip

# ---- Builtins per language version

_kBuiltins3 = frozenset((
    'ArithmeticError AssertionError AttributeError BaseException BlockingIOError '
    'BrokenPipeError BufferError BytesWarning ChildProcessError ConnectionAbortedError '
    'ConnectionError ConnectionRefusedError ConnectionResetError DeprecationWarning EOFError '
    'Ellipsis EnvironmentError Exception False FileExistsError FileNotFoundError '
    'FloatingPointError FutureWarning GeneratorExit IOError ImportError ImportWarning '
    'IndentationError IndexError InterruptedError IsADirectoryError KeyError KeyboardInterrupt '
    'LookupError MemoryError ModuleNotFoundError NameError None NotADirectoryError '
    'NotImplemented NotImplementedError OSError OverflowError PendingDeprecationWarning '
    'PermissionError ProcessLookupError RecursionError ReferenceError ResourceWarning '
    'RuntimeError RuntimeWarning StopAsyncIteration StopIteration SyntaxError SyntaxWarning '
    'SystemError SystemExit TabError TimeoutError True TypeError UnboundLocalError '
    'UnicodeDecodeError UnicodeEncodeError UnicodeError UnicodeTranslateError UnicodeWarning '
    'UserWarning ValueError Warning ZeroDivisionError __build_class__ __debug__ __doc__ '
    '__import__ __loader__ __name__ __package__ __spec__ abs all any ascii bin bool '
    'breakpoint bytearray bytes callable chr classmethod compile complex copyright credits '
    'delattr dict dir divmod enumerate eval exec exit filter float format frozenset getattr '
    'globals hasattr hash help hex id input int isinstance issubclass iter len license list '
    'locals map max memoryview min next object oct open ord pow print property quit range '
    'repr reversed round set setattr slice sorted staticmethod str sum super tuple type vars '
    'zip').split())
_kBuiltins27 = frozenset((
    'ArithmeticError AssertionError AttributeError BaseException BufferError BytesWarning '
    'DeprecationWarning EOFError Ellipsis EnvironmentError Exception False FloatingPointError '
    'FutureWarning GeneratorExit IOError ImportError ImportWarning IndentationError IndexError '
    'KeyError KeyboardInterrupt LookupError MemoryError NameError None NotImplemented '
    'NotImplementedError OSError OverflowError PendingDeprecationWarning ReferenceError '
    'RuntimeError RuntimeWarning StandardError StopIteration SyntaxError SyntaxWarning '
    'SystemError SystemExit TabError True TypeError UnboundLocalError UnicodeDecodeError '
    'UnicodeEncodeError UnicodeError UnicodeTranslateError UnicodeWarning UserWarning '
    'ValueError Warning ZeroDivisionError __debug__ __doc__ __import__ __name__ __package__ '
    'abs all any apply basestring bin bool buffer bytearray bytes callable chr classmethod cmp '
    'coerce compile complex copyright credits delattr dict dir divmod enumerate eval execfile '
    'exit file filter float format frozenset getattr globals hasattr hash help hex id input '
    'int intern isinstance issubclass iter len license list locals long map max memoryview '
    'min next object oct open ord pow print property quit range raw_input reduce reload repr '
    'reversed round set setattr slice sorted staticmethod str sum super tuple type unichr '
    'unicode vars xrange zip').split())
# What every module has besides the builtins module's names.
_kModuleDunders = frozenset(['__file__', '__builtins__', '__annotations__', 'WindowsError'])

kBuiltins = {
    '2.7': _kBuiltins27 | _kModuleDunders,
    '3.5': (_kBuiltins3 - frozenset(['ModuleNotFoundError', 'breakpoint'])) | _kModuleDunders,
    '3.6': (_kBuiltins3 - frozenset(['breakpoint'])) | _kModuleDunders,
    '3.7': _kBuiltins3 | _kModuleDunders,
    '3.8': _kBuiltins3 | _kModuleDunders,
    '3.9': _kBuiltins3 | _kModuleDunders,
}
kBuiltins['3.10'] = kBuiltins['3.9'] | frozenset(['EncodingWarning', 'aiter', 'anext'])
kBuiltins['3.11'] = kBuiltins['3.10'] | frozenset(['BaseExceptionGroup', 'ExceptionGroup'])
kBuiltins['3.12'] = kBuiltins['3.11']
kBuiltins['3.13'] = kBuiltins['3.12'] | frozenset(['PythonFinalizationError'])
# Names a class body has before its first line, and a package's __init__.
kClassNames = frozenset(['__module__', '__qualname__'])
kPackageNames = frozenset(['__path__'])

# ---- Keywords

_kPy3Keywords = frozenset((
    'False None True and as assert async await break class continue def del elif else except '
    'finally for from global if import in is lambda nonlocal not or pass raise return try '
    'while with yield').split())
_kPy2Keywords = frozenset((
    'and as assert break class continue def del elif else except exec finally for from global '
    'if import in is lambda not or pass print raise return try while with yield').split())
_kPy2PrintFunctionKeywords = _kPy2Keywords - frozenset(['print'])

# ---- Symbol flags, as CPython's compiler keeps them

DEF_GLOBAL, DEF_LOCAL, DEF_PARAM, DEF_NONLOCAL, USE, DEF_IMPORT = 1, 2, 4, 8, 16, 32
DEF_BOUND = DEF_LOCAL | DEF_PARAM | DEF_IMPORT
# Scope of a name in its scope.
LOCAL, GLOBAL_EXPLICIT, GLOBAL_IMPLICIT, FREE, CELL = 1, 2, 3, 4, 5

# ---- Binding kinds

kImport, kFromImport, kStarImport = 'import', 'from-import', 'star-import'
kAssignment, kUnpacking, kAugmented = 'assignment', 'unpacking', 'augmented'
kAnnotated, kAnnotationOnly = 'annotated', 'annotation-only'
kParameter, kDef, kClass = 'parameter', 'def', 'class'
kForTarget, kWithTarget, kExceptTarget = 'for', 'with', 'except'
kComprehensionTarget, kWalrus = 'comprehension', 'walrus'
kGlobalDecl, kNonlocalDecl, kDel = 'global', 'nonlocal', 'del'
kMatchTarget, kTypeParameter, kTypeAlias = 'match', 'type-parameter', 'type-alias'

_kImportKinds = (kImport, kFromImport)
_kDefinitionKinds = (kImport, kFromImport, kDef, kClass)

# Resolutions of a reference.
kBound, kBuiltin, kUnknown, kUndefined = 'binding', 'builtin', 'unknown', 'undefined'

# The resolver reads texts as the interpreter's str (on 3 decoded as UTF-8,
# bytes that are not as lone surrogates): a letter beyond ASCII is any such character.
_kName = re.compile(u'[A-Za-z_\x80-\U0010ffff][A-Za-z0-9_\x80-\U0010ffff]*\\Z' if PY3 else
                    br'[A-Za-z_\x80-\xff][A-Za-z0-9_\x80-\xff]*\Z')
_kAugOps = frozenset(['+=', '-=', '*=', '/=', '//=', '%=', '**=', '>>=', '<<=', '&=', '^=',
                      '|=', '@='])
_kAssignOps = frozenset(['=', ':']) | _kAugOps
_kOpen = {'(': ')', '[': ']', '{': '}'}
_kClose = frozenset([')', ']', '}'])
_kNameBytes = re.compile(br'[A-Za-z_\x80-\xff][A-Za-z0-9_\x80-\xff]*\Z')
_TokenTable = _fastaccess.GetLogicalTokenTable
_LineTable = _fastaccess.GetLogicalLineTable
if PY3:
    def _TokenTable(logical, _table=_TokenTable):
        texts, rows, cols = _table(logical)
        return [NativeStr(t) for t in texts], rows, cols

    def _LineTable(logical, _table=_LineTable):
        texts, lines, cols, comments, match, ascii_ = _table(logical)
        return ([NativeStr(t) for t in texts], lines, cols,
                [(line, col, NativeStr(text)) for line, col, text in comments], match, ascii_)


def _Token(logical, i):
    return NativeStr(logical.GetTokenString(i))
_kOrder = operator.attrgetter('order')
_kFString = re.compile(r'(?<![A-Za-z0-9_])[rR]?[fF][rR]?[\'"]')
_kCompoundHeads = frozenset(['if', 'elif', 'while', 'for', 'with', 'try', 'except', 'else',
                             'finally', 'def', 'class'])
_kClauseHeads = frozenset(['elif', 'else', 'except', 'finally'])
_kNoqa = re.compile(r'#\s*noqa(?::\s?(?P<codes>[A-Z][0-9]+(?:[,\s]+[A-Z][0-9]+)*))?',
                    re.IGNORECASE)
_kCodes = re.compile(r'[A-Z][0-9]+', re.IGNORECASE)
_kTypeComment = re.compile(r'#\s*type:\s*(.*)')
# First tokens of the records that open scopes or clauses, or read as a match
# statement's parts.
_kTopUnsafe = _kCompoundHeads | frozenset(['@', 'async', 'match', 'case'])
_kFromLine = re.compile(r'(.* from line )(\d+)\Z')


def MovedMessage(message, moved_line):
    """A diagnostic's message with the line it names ("... from line N")
    mapped through moved_line."""
    m = _kFromLine.match(message)
    return message if m is None else '%s%d' % (m.group(1), moved_line(int(m.group(2))))


class Scope(object):
    """A scope: kind ('module', 'class', 'function', 'lambda', 'comprehension',
    'annotation' for the type parameters of a def, class or type alias,
    'alias' for what is evaluated lazily there: a type alias's value, a type
    parameter's bound or default), name (CPython's: 'top', the def or class
    name, 'lambda', 'listcomp', 'setcomp', 'dictcomp', 'genexpr'; the alias or
    type parameter name), line and end_line (1-based, inclusive), its first
    decorator's line (decorated_line), parent, children, bindings and
    references in source order, and the CPython symbol flags of its names."""

    __slots__ = ('kind', 'name', 'line', 'col', 'end_line', 'decorated_line', 'parent',
                 'children', 'bindings', 'references', 'flags', 'scopes', 'binding',
                 'star_imports', 'uses_locals', 'in_string', 'record', '_by_name', '_candidates')

    def __init__(self, kind, name, line, col, parent):
        self.kind = kind
        self.name = name
        self.line = self.end_line = self.decorated_line = line
        self.col = col
        self.parent = parent
        self.children = []
        self.bindings = []
        self.references = []
        self.flags = {}
        self.scopes = None          # name -> LOCAL, GLOBAL_EXPLICIT, ... once analysed
        self.binding = None         # the def or class binding that names the scope
        self.star_imports = []
        self.uses_locals = False
        self.in_string = False      # opened in an f-string's replacement field
        self.record = None          # the def or class record that opens it
        self._by_name = None
        self._candidates = None
        if parent is not None:
            parent.children.append(self)

    def AddFlag(self, name, flag):
        if name[:2] == '__':
            name = self.Mangle(name)
        self.flags[name] = self.flags.get(name, 0) | flag

    def Mangle(self, name):
        """The name as the compiler keys it: a private name (__x) within a class
        is prefixed with the class name."""
        if name.endswith('__') or '.' in name:
            return name
        scope = self
        while scope is not None and scope.kind != 'class':
            scope = scope.parent
        if scope is None:
            return name
        owner = scope.name.lstrip('_')
        return '_%s%s' % (owner, name) if owner else name

    def Candidates(self, name):
        """(bindings, their orders, those that are not a del, their orders) of a
        name, in flow order, declarations left out."""
        if self._candidates is None:
            self._candidates = {}
        found = self._candidates.get(name)
        if found is None:
            bindings = sorted((b for b in self.BindingsNamed(name)
                               if b.kind not in (kGlobalDecl, kNonlocalDecl, kStarImport)),
                              key=_kOrder)
            live = [b for b in bindings if b.kind != kDel] or bindings
            found = self._candidates[name] = (bindings, [b.order for b in bindings], live,
                                              [b.order for b in live])
        return found

    def BindingsNamed(self, name):
        if self._by_name is None:
            by_name = {}
            for b in self.bindings:
                by_name.setdefault(b.name, []).append(b)
            self._by_name = by_name
        return self._by_name.get(name, ())

    def __repr__(self):
        return '<Scope %s %s %d-%d>' % (self.kind, self.name, self.line, self.end_line)


class Binding(object):
    """A name bound: kind (see the k* constants), line and col (1-based), scope,
    order (for flow comparisons), references resolved to it, and for imports
    the qualified name ('os.path', 'a.b.c' for from a.b import c)."""

    __slots__ = ('name', 'kind', 'line', 'col', 'scope', 'order', 'references', 'qualified',
                 'record', 'clauses', 'decorators', 'aliased', 'statement')

    def __init__(self, name, kind, line, col, scope, order, record, clauses):
        self.name = name
        self.kind = kind
        self.line = line
        self.col = col
        self.scope = scope
        self.order = order
        self.references = []
        self.qualified = None
        self.record = record
        self.clauses = clauses
        self.decorators = ()
        self.aliased = False        # import ... as name
        self.statement = None       # (line, col) of the import statement

    def __repr__(self):
        return '<Binding %s %s %d:%d>' % (self.kind, self.name, self.line, self.col)


class Reference(object):
    """A name read: line and col (1-based), scope, what it resolves to
    (resolution: kBound, kBuiltin, kUnknown, kUndefined; binding for kBound),
    early when a module or class level read comes before any binding of its
    name there, annotation when it is in an annotation (deferred with
    `from __future__ import annotations`, in stubs and in strings), string when
    it was read from a string annotation or type comment, deleting when it is
    the target of a del, exported when it is an entry of __all__."""

    __slots__ = ('name', 'line', 'col', 'scope', 'order', 'resolution', 'binding', 'early',
                 'annotation', 'string', 'clauses', 'deleting', 'exported', 'epoch')

    def __init__(self, name, line, col, scope, order, clauses):
        self.name = name
        self.line = line
        self.col = col
        self.scope = scope
        self.order = order
        self.resolution = None
        self.binding = None
        self.early = False
        self.annotation = False
        self.string = False
        self.clauses = clauses
        self.deleting = False
        self.exported = False       # an entry of __all__
        self.epoch = 0              # the line moves its module had noted when it was read

    def __repr__(self):
        return '<Reference %s %d:%d %s>' % (self.name, self.line, self.col, self.resolution)


# ---- Reading one line's tokens


class _Line(object):
    """The significant tokens of one record: texts, 1-based positions, bracket matches."""

    __slots__ = ('texts', 'pos', 'match', 'n', 'comments', 'ascii', 'kinds')

    def __init__(self, logical):
        texts, lines, cols, self.comments, self.match, self.ascii = _LineTable(logical)
        self.texts = texts
        self.kinds = frozenset(texts)   # to skip searches for what a line lacks
        self.pos = _Positions(lines, cols)
        self.n = len(texts)


class _Positions(object):
    """The (line, column) of each token, 1-based, paired when asked."""

    __slots__ = ('lines', 'cols')

    def __init__(self, lines, cols):
        self.lines = lines
        self.cols = cols

    def __getitem__(self, i):
        return self.lines[i], self.cols[i]


class _NameTest(dict):
    """Token text -> whether it is a name (not a keyword), remembered."""

    def __init__(self, keywords):
        dict.__init__(self)
        self.keywords = keywords

    def __missing__(self, t):
        found = self[t] = _kName.match(t) is not None and t not in self.keywords
        return found


class _Reader(object):
    """Places the names of one file's lines into scopes (see Resolve)."""

    def __init__(self, module, version, keywords, stub):
        self.module = module
        self.version = version
        self.keywords = keywords
        self.py2 = version == '2.7'
        numbers = tuple(int(x) for x in version.split('.') if x.isdigit())
        self.match_statements = numbers >= (3, 10)
        self.type_parameters = numbers >= (3, 12)
        self.matches = []           # [indent of an open match statement, of its cases]
        self.stub = stub
        self.future_annotations = False
        self.all_names = []          # (name, line, col) of __all__ entries
        self.record_index = 0
        self.clauses = ()
        self.line = None
        self.in_string = False      # reading a string annotation: the compiler sees no names
        self.normalize = not self.py2   # Python 3 identifiers are NFKC-normalized
        self.foreign = {}           # name -> bindings of module names made in functions
        self.IsName = _NameTest(keywords).__getitem__

    # -- helpers

    def Bind(self, scope, name, i, kind, order=None, flag=DEF_LOCAL):
        if self.normalize and not self.line.ascii and max(name) >= '\x80':
            name = _Normalize(name)
        line, col = self.line.pos[i] if i < self.line.n else self.line.pos[-1]
        b = Binding(name, kind, line, col, scope,
                    (self.record_index, i if order is None else order), self.record_index,
                    self.clauses)
        scope.bindings.append(b)
        if flag:
            scope.AddFlag(name, flag)
        if scope.kind != 'module' and \
                scope.flags.get(scope.Mangle(name) if name[:2] == '__' else name, 0) & DEF_GLOBAL:
            # A module name bound (or declared) by a function: known to the
            # reads that run after the module's top level.
            self.foreign.setdefault(name, []).append(b)
        return b

    def Use(self, scope, name, i, annotation=False):
        if self.normalize and not self.line.ascii and max(name) >= '\x80':
            name = _Normalize(name)
        pos = self.line.pos
        r = Reference(name, pos.lines[i], pos.cols[i], scope, (self.record_index, i),
                      self.clauses)
        r.annotation = annotation
        scope.references.append(r)
        if self.in_string:
            return r
        key = scope.Mangle(name) if name[:2] == '__' else name
        flags = scope.flags
        flags[key] = flags.get(key, 0) | USE
        if name == 'super' and scope.kind == 'function' and not self.py2:
            scope.AddFlag('__class__', USE)
        elif name == 'locals':
            scope.uses_locals = True
        return r

    def FindAtDepth0(self, a, b, wanted):
        """Index of the first token in wanted at bracket depth 0 in [a, b), lambdas
        skipped, or b."""
        line = self.line
        if line.kinds.isdisjoint(wanted):
            return b
        texts, match = line.texts, line.match
        lambdas = 0
        i = a
        while i < b:
            t = texts[i]
            if t in _kOpen:
                i = match[i] + 1
                continue
            if t == 'lambda':
                lambdas += 1
            elif lambdas and t == ':':
                lambdas -= 1
            elif not lambdas and t in wanted:
                return i
            i += 1
        return b

    def Split(self, a, b, sep):
        """[(start, end)] of the parts of [a, b) between sep at depth 0."""
        if self.line.kinds.isdisjoint(sep):
            return [(a, b)] if a <= b else []
        parts = []
        while a <= b:
            j = self.FindAtDepth0(a, b, sep)
            parts.append((a, j))
            a = j + 1
        return parts

    # -- expressions

    def Expr(self, a, b, scope, annotation=False):
        """Reads the names of an expression in [a, b) as loads in scope."""
        texts, match = self.line.texts, self.line.match
        i = a
        while i < b:
            t = texts[i]
            c = t[:1]
            if t in _kOpen:
                close = match[i]
                prev = texts[i - 1] if i > 0 else None
                trailer = prev is not None and (prev in _kClose or self.IsName(prev)
                                                or prev[-1:] in '\'"')
                if t == '(' and trailer:
                    self.Args(i + 1, min(close, b), scope, annotation)
                    if prev == 'cast' and i + 1 < close and texts[i + 1][-1:] in '\'"' and \
                            (texts[i - 2] != '.' or texts[i - 3] == 'typing'):
                        # typing.cast's type may be a string
                        self.StringAnnotation(texts[i + 1], i + 1, scope)
                elif t == '[' and trailer:
                    if annotation and prev == 'Literal':
                        pass
                    else:
                        self.Expr(i + 1, min(close, b), scope, annotation)
                        if self.py2 and ':' in texts[i + 1:close]:
                            self.EmptySteps(i + 1, min(close, b), scope)
                else:
                    self.Display(i, min(close, b), scope, annotation)
                i = close + 1
                continue
            if t == 'lambda':
                i = self.Lambda(i, b, scope)
                continue
            if c == '.' and t == '.':
                i += 2 if i + 1 < b and self.IsName(texts[i + 1]) else 1
                continue
            if self.IsName(t):
                if i + 1 < b and texts[i + 1] == ':=':
                    self.Walrus(scope, t, i)
                else:
                    self.Use(scope, t, i, annotation)
            elif t[-1:] in '\'"':
                if c in 'fFrR' and 'f' in t[:len(t) - len(t.lstrip('rRfF'))].lower():
                    self.FString(t, i, scope)
                elif annotation:
                    self.StringAnnotation(t, i, scope)
            i += 1

    def EmptySteps(self, a, b, scope):
        """Python 2 reads None for the empty step of a slice (a[x:y:])."""
        for s, e in self.Split(a, b, (',',)):
            colon = self.FindAtDepth0(s, e, (':',))
            if colon < e:
                second = self.FindAtDepth0(colon + 1, e, (':',))
                if second == e - 1:
                    self.Use(scope, 'None', second)

    def Args(self, a, b, scope, annotation=False):
        """Call arguments in [a, b): keyword names are not read; a lone
        generator expression is a comprehension."""
        texts = self.line.texts
        if 'for' in self.line.kinds and self.FindAtDepth0(a, b, ('for',)) < b:
            self.Comprehension(a - 1, b, scope, 'genexpr')
            return
        for s, e in self.Split(a, b, (',',)):
            if e - s >= 2 and texts[s + 1] == '=' and self.IsName(texts[s]):
                s += 2
            self.Expr(s, e, scope, annotation)

    def Display(self, i, close, scope, annotation=False):
        """A parenthesized expression, list, tuple, set or dict display or a
        comprehension; i is the opening bracket."""
        if self.FindAtDepth0(i + 1, close, ('for',)) < close:
            t = self.line.texts[i]
            if t == '[':
                name = 'listcomp'
            elif t == '(':
                name = 'genexpr'
            else:
                first = self.FindAtDepth0(i + 1, close, ('for',))
                name = 'dictcomp' if self.FindAtDepth0(i + 1, first, (':',)) < first \
                    else 'setcomp'
            self.Comprehension(i, close, scope, name)
        else:
            self.Expr(i + 1, close, scope, annotation)

    def Comprehension(self, i, close, scope, name):
        """The comprehension between the bracket at i and close."""
        texts = self.line.texts
        clauses = []
        start = i + 1
        j = self.FindAtDepth0(start, close, ('for',))
        elt = (start, j - 1 if texts[j - 1] == 'async' else j)
        while j < close:
            k = self.FindAtDepth0(j + 1, close, ('for', 'if'))
            end = k - 1 if k < close and texts[k - 1] == 'async' else k
            clauses.append((texts[j], j + 1, end))
            j = k
        if self.py2 and name == 'listcomp':
            inner = scope
        else:
            line, col = self.line.pos[i]
            inner = Scope('comprehension', name, line, col, scope)
            inner.AddFlag('.0', DEF_PARAM)
        first = True
        for kind, s, e in clauses:
            if kind == 'for':
                at = self.FindAtDepth0(s, e, ('in',))
                self.Expr(at + 1, e, scope if first else inner)
                self.Target(s, at, inner, kComprehensionTarget, order=s)
                first = False
            else:
                self.Expr(s, e, inner)
        self.Expr(elt[0], elt[1], inner)
        if inner is not scope:
            inner.end_line = self.line.pos[min(close, self.line.n - 1)][0]

    def Lambda(self, i, b, scope):
        """The lambda at i; returns the index past its body."""
        texts = self.line.texts
        colon = self.FindAtDepth0(i + 1, b, (':',))
        line, col = self.line.pos[i]
        inner = Scope('lambda', 'lambda', line, col, scope)
        self.Params(i + 1, colon, scope, inner, annotations=False)
        # The body ends at a comma, a colon, a semicolon or a comprehension's for
        # at its depth.
        end = colon + 1
        match = self.line.match
        lambdas = 0
        while end < b:
            t = texts[end]
            if t in _kOpen:
                end = match[end] + 1
                continue
            if t == 'lambda':
                lambdas += 1
            elif t == ':':
                if not lambdas:
                    break
                lambdas -= 1
            elif lambdas:
                pass        # a nested lambda's parameters
            elif t in (',', ';', 'for') or t == 'async' and end + 1 < b and \
                    texts[end + 1] == 'for':
                break
            elif t == '=' and not lambdas:
                break
            end += 1
        self.Expr(colon + 1, end, inner)
        inner.end_line = self.line.pos[min(end, self.line.n) - 1][0]
        return end

    def Walrus(self, scope, name, i):
        """An assignment expression's target: bound in the nearest scope that is
        not a comprehension."""
        target = scope
        while target.kind == 'comprehension' and target.parent is not None:
            target = target.parent
        if target is scope:
            self.Bind(scope, name, i, kWalrus)
            return
        if target.kind == 'module':
            scope.AddFlag(name, DEF_GLOBAL)
            self.Bind(target, name, i, kWalrus, flag=DEF_GLOBAL | DEF_LOCAL)
        else:
            # A name the function declares global stays global.
            declared = target.flags.get(target.Mangle(name) if name[:2] == '__' else name, 0)
            scope.AddFlag(name, DEF_GLOBAL if declared & DEF_GLOBAL else DEF_NONLOCAL)
            self.Bind(target, name, i, kWalrus)

    def Params(self, a, b, outer, inner, annotations=True, annotation_scope=None):
        """Parameters in [a, b): names bound in inner, defaults read in outer,
        annotations in annotation_scope (the type parameters' scope) or outer."""
        texts = self.line.texts
        annotation_scope = annotation_scope or outer
        for position, (s, e) in enumerate(self.Split(a, b, (',',))):
            while s < e and texts[s] in ('*', '**'):
                s += 1
            if s >= e or texts[s] == '/':
                continue
            eq = self.FindAtDepth0(s, e, ('=',))
            if eq < e:
                self.Expr(eq + 1, e, outer)
            while texts[s] == '(' and self.line.match.get(s) == s + 2:
                s += 1          # a parenthesized name: (x)
            if texts[s] == '(':
                # Python 2 tuple parameter: an implicit parameter unpacked into
                # parameters.
                inner.AddFlag('.%d' % (position,), DEF_PARAM)
                self.Target(s, eq, inner, kParameter, flag=DEF_PARAM)
                continue
            if self.IsName(texts[s]):
                self.Bind(inner, texts[s], s, kParameter, flag=DEF_PARAM)
            if annotations and s + 1 < eq and texts[s + 1] == ':':
                self.Expr(s + 2, eq, annotation_scope, annotation=True)

    # -- targets

    def Target(self, a, b, scope, kind, order=None, flag=DEF_LOCAL):
        """Names bound by the target list in [a, b); what subscripts and
        attributes read is read."""
        texts, match = self.line.texts, self.line.match
        i = a
        bound = []
        while i < b:
            t = texts[i]
            if t in ('(', '['):
                close = match[i]
                if close + 1 < b and texts[close + 1] in ('.', '(', '['):
                    # (expression).attribute = ...: what it reads
                    end = self.FindAtDepth0(close + 1, b, (',',))
                    self.Expr(i, end, scope)
                    i = end
                    continue
                self.Target(i + 1, min(close, b), scope, kind, order, flag)
                i = close + 1
                continue
            if t == '.':
                i += 2
                continue
            if self.IsName(t):
                j = i + 1
                if j < b and texts[j] in ('.', '(', '['):
                    self.Use(scope, t, i)
                    # The trailers: attributes, calls and subscripts.
                    while j < b and texts[j] in ('.', '(', '['):
                        if texts[j] == '.':
                            j += 2
                        else:
                            close = match[j]
                            if texts[j] == '(':
                                self.Args(j + 1, min(close, b), scope)
                            else:
                                self.Expr(j + 1, min(close, b), scope)
                                if self.py2:
                                    self.EmptySteps(j + 1, min(close, b), scope)
                            j = close + 1
                    i = j
                    continue
                if kind == kDel:
                    r = self.Use(scope, t, i)
                    r.deleting = True
                    bound.append(self.Bind(scope, t, i, kDel, order))
                else:
                    bound.append(self.Bind(scope, t, i, kind, order, flag))
            i += 1
        return bound

    # -- statements

    def Record(self, logical, scope, record_scope):
        """Reads one record's line; record_scope is the scope a def or class
        line opens (None for other lines)."""
        line = self.line = _Line(logical)
        texts, n = line.texts, line.n
        if not n:
            return
        i = 1 if texts[0] == 'async' and n > 1 else 0
        head = texts[i]
        if self.match_statements and (self.matches or head == 'match') and \
                self.MatchClause(logical, head, scope):
            return
        if head == '@':
            self.Expr(1, n, scope)
            return
        if head not in _kCompoundHeads:
            if ';' not in line.kinds:
                self.Simple(0, n, scope)
                return
            for s, e in self.Split(0, n, (';',)):
                if s < e:
                    self.Simple(s, e, scope)
            return
        body_scope = scope
        if head in ('def', 'class'):
            colon = self.Header(i, head, scope, record_scope)
            body_scope = record_scope
        else:
            colon = self.FindAtDepth0(i + 1, n, (':',))
            if head in ('if', 'elif', 'while'):
                self.Expr(i + 1, colon, scope)
            elif head == 'for':
                at = self.FindAtDepth0(i + 1, colon, ('in',))
                self.Expr(at + 1, colon, scope)
                self.Target(i + 1, at, scope, kForTarget, order=colon)
            elif head == 'with':
                a, b = i + 1, colon
                if texts[a] == '(' and line.match.get(a) == b - 1 and \
                        self.FindAtDepth0(a + 1, b - 1, ('as',)) < b - 1:
                    a, b = a + 1, b - 1     # parenthesized items: with (x as y, z):
                for s, e in self.Split(a, b, (',',)):
                    at = self.FindAtDepth0(s, e, ('as',))
                    self.Expr(s, at, scope)
                    if at < e:
                        self.Target(at + 1, e, scope, kWithTarget, order=e)
            elif head == 'except':
                at = self.FindAtDepth0(i + 1, colon, ('as',) if not self.py2 else ('as', ','))
                self.Expr(i + 1, at, scope)
                if at < colon:
                    self.Target(at + 1, colon, scope, kExceptTarget, order=colon)
        for s, e in self.Split(colon + 1, n, (';',)):
            if s < e:
                self.Simple(s, e, body_scope)

    def MatchClause(self, logical, head, scope):
        """Reads a match statement's header or one of its case clauses; False
        for other lines (match and case are names elsewhere)."""
        texts, n = self.line.texts, self.line.n
        indent = logical.fIndent
        matches = self.matches
        while matches and matches[-1][0] >= indent:
            matches.pop()
        if head == 'match':
            # match <subject>: ends its line; match[x]: int and match(x) do not.
            colon = self.FindAtDepth0(1, n, (':',))
            if colon != n - 1 or colon < 2 or texts[1] in ('=', '.') or texts[1] in _kAugOps:
                return False
            self.Expr(1, colon, scope)
            matches.append([indent, None])
            return True
        if head != 'case' or not matches or matches[-1][1] not in (None, indent) or n < 3:
            return False
        matches[-1][1] = indent
        colon = self.FindAtDepth0(1, n, (':',))
        guard = self.FindAtDepth0(1, colon, ('if',))
        self.Pattern(1, guard, scope)
        if guard < colon:
            self.Expr(guard + 1, colon, scope)
        for s, e in self.Split(colon + 1, n, (';',)):
            if s < e:
                self.Simple(s, e, scope)
        return True

    def IsCase(self, indent):
        """Whether a case line at indent is a clause of an open match statement."""
        for match_indent, case_indent in reversed(self.matches):
            if match_indent < indent:
                return case_indent in (None, indent)
        return False

    def Pattern(self, a, b, scope):
        """A case pattern in [a, b): captures, as and star names bind (_ binds
        nothing); value patterns, class names and mapping keys are read; the
        keyword names of class patterns are not names."""
        texts, match = self.line.texts, self.line.match
        i = a
        while i < b:
            t = texts[i]
            if t in _kOpen:
                close = min(match[i], b)
                if t == '{':
                    for s, e in self.Split(i + 1, close, (',',)):
                        if s < e and texts[s] == '**':
                            self.Pattern(s + 1, e, scope)
                        elif s < e:
                            key = self.FindAtDepth0(s, e, (':',))
                            self.Expr(s, key, scope)
                            self.Pattern(key + 1, e, scope)
                else:
                    self.Pattern(i + 1, close, scope)
                i = close + 1
                continue
            if not self.IsName(t):
                i += 1
                continue
            j = i + 1
            while j + 1 < b and texts[j] == '.':
                j += 2
            if j < b and texts[j] == '(':
                # A class pattern: the class is read, keyword names skipped.
                self.Use(scope, t, i)
                close = min(match[j], b)
                for s, e in self.Split(j + 1, close, (',',)):
                    if e - s >= 2 and texts[s + 1] == '=' and self.IsName(texts[s]):
                        s += 2
                    self.Pattern(s, e, scope)
                i = close + 1
                continue
            if j > i + 1:
                self.Use(scope, t, i)       # a value pattern: a dotted name
            elif t != '_':
                self.Bind(scope, t, i, kMatchTarget)
            i = j

    def TypeParameters(self, a, b, holder):
        """A type parameter list in [a, b): the names bind in holder, the
        bounds and defaults are read lazily in a scope of their own."""
        texts = self.line.texts
        for s, e in self.Split(a, b, (',',)):
            while s < e and texts[s] in ('*', '**'):
                s += 1
            if s >= e or not self.IsName(texts[s]):
                continue
            self.Bind(holder, texts[s], s, kTypeParameter)
            k = s + 1
            while k < e and texts[k] in (':', '='):
                end = self.FindAtDepth0(k + 1, e, ('=',))
                line, col = self.line.pos[s]
                self.Expr(k + 1, end, Scope('alias', texts[s], line, col, holder))
                k = end

    def AnnotationScope(self, scope, inner, name_at):
        """The scope of a type parameter list, put between scope and the def
        or class scope inner (None for a type alias)."""
        line, col = self.line.pos[name_at]
        holder = Scope('annotation', self.line.texts[name_at], line, col, None)
        holder.parent = scope
        if inner is None:
            scope.children.append(holder)
            return holder
        scope.children[scope.children.index(inner)] = holder
        holder.line, holder.end_line = inner.line, inner.end_line
        holder.decorated_line = inner.decorated_line
        inner.parent = holder
        holder.children.append(inner)
        return holder

    def TypeAlias(self, a, b, scope):
        """type X[T] = value: X binds in scope, T in the alias's type parameter
        scope, the value is read lazily in a scope of its own."""
        texts = self.line.texts
        name_at = a + 1
        holder = scope
        eq = a + 2
        if texts[eq] == '[':
            close = self.line.match[eq]
            holder = self.AnnotationScope(scope, None, name_at)
            self.TypeParameters(eq + 1, close, holder)
            eq = close + 1
        line, col = self.line.pos[name_at]
        self.Expr(eq + 1, b, Scope('alias', texts[name_at], line, col, holder))
        self.Bind(scope, texts[name_at], name_at, kTypeAlias, order=b)

    def Header(self, i, head, scope, inner):
        """A def or class header from token i; returns the index of its colon."""
        texts, n = self.line.texts, self.line.n
        name_at = i + 1
        after = name_at + 1
        holder = scope
        if after < n and texts[after] == '[' and self.type_parameters:
            holder = self.AnnotationScope(scope, inner, name_at)
            close = self.line.match[after]
            self.TypeParameters(after + 1, close, holder)
            after = close + 1
        if head == 'def':
            open_ = after
            close = self.line.match.get(open_, n)
            self.Params(open_ + 1, close, scope, inner, annotation_scope=holder)
            colon = self.FindAtDepth0(close + 1, n, (':',))
            if close + 1 < colon and texts[close + 1] == '->':
                self.Expr(close + 2, colon, holder, annotation=True)
            kind = kDef
        else:
            colon = self.FindAtDepth0(after, n, (':',))
            if after < colon and texts[after] == '(':
                self.Args(after + 1, self.line.match[after], holder)
            kind = kClass
        b = self.Bind(scope, texts[name_at], name_at, kind, order=colon)
        inner.binding = b
        return colon

    def Simple(self, a, b, scope):
        """One simple statement in [a, b)."""
        texts = self.line.texts
        head = texts[a]
        if head == 'import':
            for s, e in self.Split(a + 1, b, (',',)):
                at = self.FindAtDepth0(s, e, ('as',))
                dotted = ''.join(texts[s:at])
                if at < e:
                    bd = self.Bind(scope, texts[at + 1], at + 1, kImport, order=b,
                                   flag=DEF_IMPORT)
                    bd.aliased = texts[at - 1] != texts[at + 1]
                else:
                    bd = self.Bind(scope, texts[s], s, kImport, order=b, flag=DEF_IMPORT)
                bd.qualified = dotted
                bd.statement = self.line.pos[a]
            return
        if head == 'from':
            at = a + 1
            while at < b and texts[at] != 'import':
                at += 1
            module = ''.join(texts[a + 1:at])
            s, e = at + 1, b
            if s < e and texts[s] == '(':
                s, e = s + 1, min(self.line.match[s], b)
            for s2, e2 in self.Split(s, e, (',',)):
                if s2 >= e2:
                    continue
                if texts[s2] == '*':
                    bd = self.Bind(scope, '*', s2, kStarImport, order=b, flag=0)
                    bd.qualified = module
                    bd.statement = self.line.pos[a]
                    scope.star_imports.append(bd)
                    continue
                if module == '__future__' and texts[s2] == 'annotations':
                    self.future_annotations = True
                kw = s2 + 2 if e2 - s2 >= 3 and texts[s2 + 1] == 'as' else s2
                bd = self.Bind(scope, texts[kw], kw, kFromImport, order=b, flag=DEF_IMPORT)
                bd.qualified = module + ('' if module.endswith('.') else '.') + texts[s2]
                bd.aliased = texts[kw] != texts[s2]
                bd.statement = self.line.pos[a]
            return
        if head == 'type' and self.type_parameters and b - a >= 4 and \
                texts[a + 2] in ('=', '[') and self.IsName(texts[a + 1]):
            self.TypeAlias(a, b, scope)
            return
        if head in ('global', 'nonlocal'):
            kind = kGlobalDecl if head == 'global' else kNonlocalDecl
            flag = DEF_GLOBAL if head == 'global' else DEF_NONLOCAL
            for k in range(a + 1, b):
                if self.IsName(texts[k]):
                    self.Bind(scope, texts[k], k, kind, flag=flag)
                    if flag == DEF_GLOBAL and scope.kind != 'module':
                        # The compiler marks the module's symbol too.
                        self.module.AddFlag(texts[k], DEF_GLOBAL)
            return
        if head == 'del':
            self.Target(a + 1, b, scope, kDel, order=b)
            return
        if head in self.keywords and head not in ('lambda', 'not', 'None', 'True', 'False',
                                                  'await', 'yield'):
            self.Expr(a + 1, b, scope)
            return
        eq = b if self.line.kinds.isdisjoint(_kAssignOps) else \
            self.FindAtDepth0(a, b, _kAssignOps)
        if eq == b:
            self.Expr(a, b, scope)
            return
        op = texts[eq]
        if op in _kAugOps:
            self.Expr(eq + 1, b, scope)
            if head == '__all__' and op == '+=' and scope.kind == 'module':
                self.AllNames(eq + 1, b)
            if eq == a + 1 and self.IsName(head):
                self.Use(scope, head, a)
                self.Bind(scope, head, a, kAugmented, order=b)
            else:
                self.Target(a, eq, scope, kAugmented, order=b)
            return
        if op == ':':
            value = self.FindAtDepth0(eq + 1, b, ('=',))
            self.Expr(eq + 1, value, scope, annotation=True)
            if value < b:
                self.Expr(value + 1, b, scope)
            simple = eq == a + 1 and self.IsName(head)
            if simple:
                self.Bind(scope, head, a, kAnnotated if value < b else kAnnotationOnly, order=b)
                return
            inner = a
            while texts[inner] == '(' and texts[eq - 1 - (inner - a)] == ')':
                inner += 1
            if eq - (inner - a) == inner + 1 and self.IsName(texts[inner]):
                # A parenthesized name: bound when a value is given, else nothing.
                if value < b:
                    self.Bind(scope, texts[inner], inner, kAnnotated, order=b)
            else:
                self.Expr(a, eq, scope)
            return
        parts = self.Split(a, b, ('=',))
        value = parts[-1]
        self.Expr(value[0], value[1], scope)
        # a, b = 1, 2 assigns each name as plainly as a = 1 does.
        literal = all(self.IsDisplay(s, e) for s, e in parts)
        for s, e in parts[:-1]:
            if e == s + 1 and self.IsName(texts[s]):
                self.Bind(scope, texts[s], s, kAssignment, order=b)
                if texts[s] == '__all__' and scope.kind == 'module':
                    self.AllNames(value[0], value[1])
            else:
                self.Target(s, e, scope, kAssignment if literal else kUnpacking, order=b)

    def IsDisplay(self, s, e):
        """Whether [s, e) is a tuple or list display (a, b / (a, b) / [a])."""
        if self.FindAtDepth0(s, e, (',',)) < e:
            return True
        return e > s and self.line.texts[s] in ('(', '[') and self.line.match.get(s) == e - 1 \
            and (self.line.texts[s] == '[' or self.FindAtDepth0(s + 1, e - 1, (',',)) < e - 1)

    def AllNames(self, a, b):
        """The string entries of an __all__ list or tuple in [a, b)."""
        texts = self.line.texts
        for k in range(a, b):
            t = texts[k]
            if t[:1] in '\'"' or (t[:1] in 'bBuU' and t[1:2] in '\'"'):
                body = t.lstrip('bBuU')[1:-1]
                if _kName.match(body):
                    self.all_names.append((body, self.line.pos[k]))

    def StringAnnotation(self, text, i, scope):
        """Reads the names of a string annotation, placed at the string."""
        body = text.lstrip('rRuUbB')
        q = 3 if body[:3] in ('"""', "'''") else 1
        body = body[q:len(body) - q]
        if not body.strip() or '\\' in body:
            return
        self.ParsedNames(body.strip(), i, scope)

    def FString(self, text, i, scope):
        """Reads the expressions of an f-string's replacement fields, each name
        placed where it is in the string."""
        quote = len(text) - len(text.lstrip('rRfFbBuU'))
        q = 3 if text[quote:quote + 3] in ('\'\'\'', '"""') else 1
        raw = 'r' in text[:quote].lower()
        for start, expr in _FStringFields(text, quote + q, len(text) - q, raw):
            self.ParsedNames(expr, i, scope, False, text[:start])

    def ParsedNames(self, source, i, scope, annotation=True, before_text=None):
        """Reads the names of an expression held in a string token at i: placed at
        the string, or where they are in it when before_text is the token's text
        up to the expression."""
        # A field's expression lexed as 3.12 lexes it: a nested f-string's fields may then
        # hold its own quote; before 3.12 such a line is an error, so nothing changes there.
        logicals = utils.GetLogicalsFromText(ToBytes('(' + source + '\n)\n'), before_text is not None)
        if not logicals:
            return
        saved = self.line
        line0, col0 = saved.pos[i]
        try:
            sub = _Line(logicals[0])
            if before_text is None:
                sub.pos = _Positions([line0] * sub.n, [col0] * sub.n)
            else:
                rows = before_text.count('\n')
                base_line = line0 + rows
                base_col = col0 + len(before_text) if not rows else \
                    len(before_text) - before_text.rfind('\n')
                lines, cols = sub.pos.lines, sub.pos.cols
                sub.pos = _Positions([base_line + l - 1 for l in lines],
                                     [base_col + c - 2 if l == 1 else c
                                      for l, c in zip(lines, cols)])
            if annotation and not _LooksLikeExpression(sub.texts, self.keywords):
                return
            self.line = sub
            first = len(scope.references)
            self.in_string = annotation
            children = len(scope.children)
            self.Expr(0, sub.n, scope, annotation=annotation)
            for child in scope.children[children:]:
                child.in_string = True
            for r in scope.references[first:]:
                r.string = annotation
                r.order = (self.record_index, i)
        except (IndexError, KeyError):   # a string that is not an expression reads nothing
            pass
        finally:
            self.line = saved
            self.in_string = False


class Module(object):
    """The resolved names of one file: scopes (module is the root), every
    binding and reference, and the queries and diagnostics over them."""

    def __init__(self, path, version, stub=False):
        self.path = path
        self.version = version
        self.stub = stub
        self.module = Scope('module', 'top', 1, 1, None)
        self.builtins = kBuiltins.get(version, kBuiltins['3.8'])
        if path and str(path).replace('\\', '/').endswith('/__init__.py') or path == '__init__.py':
            self.builtins = self.builtins | kPackageNames
        self.all_names = []
        self.noqa = {}
        self.future_annotations = False
        self._symbols_done = False
        self._at = None
        self._star_used = False
        self.foreign = {}
        self.statements = {}        # if/while/try statement id -> (head, line, a try's handler names)
        self._headers = {}          # id of a def or class record -> (record, its scope)
        self._keywords = _kPy3Keywords
        self._next_sid = 0
        # Where the lines moved since (ReadBodyAgain, TopsMoved): (line,
        # delta) in turn, each line as the moves before it left it; and
        # folded, for the lines as first read: a line from _move_at[k] on (up
        # to the next) moved by _move_by[k].
        self._moves = []
        self._move_at = []
        self._move_by = []
        self._packages = None
        # id of a module-level record -> (record, its order, its clauses), as
        # first read (see ReadsAgain).
        self._tops = {}

    # -- the tree

    def Scopes(self):
        """Every scope, the module first, in preorder."""
        out = []
        stack = [self.module]
        while stack:
            scope = stack.pop()
            out.append(scope)
            stack.extend(reversed(scope.children))
        return out

    def Bindings(self, scope=None):
        """The bindings of a scope (the module by default), in source order."""
        return list((scope or self.module).bindings)

    def References(self):
        return [r for s in self.Scopes() for r in s.references]

    def Outline(self):
        """[(kind, name, line, end_line, children)] of the defs and classes, nested."""
        def Walk(scope):
            out = []
            for child in scope.children:
                if child.kind in ('function', 'class'):
                    out.append(('def' if child.kind == 'function' else 'class', child.name,
                                child.line, child.end_line, Walk(child)))
                else:
                    out.extend(Walk(child))
            return out
        return Walk(self.module)

    def ScopeAt(self, line):
        """The innermost def or class scope (or the module) whose lines hold line."""
        scope = self.module
        while True:
            for child in scope.children:
                if child.kind == 'annotation' and child.children and \
                        child.children[0].kind in ('function', 'class'):
                    child = child.children[0]       # a def or class's type parameters
                if child.kind in ('function', 'class') and \
                        child.decorated_line <= line <= child.end_line:
                    scope = child
                    break
            else:
                return scope

    def NameAt(self, line, col):
        """The binding or reference whose name covers (line, col), 1-based, or None."""
        if self._at is None:
            at = self._at = {}
            for scope in self.Scopes():
                for item in scope.bindings + scope.references:
                    if not (isinstance(item, Reference) and item.string):
                        at.setdefault(item.line, []).append(item)
        for item in self._at.get(line, ()):
            if item.col <= col < item.col + len(item.name):
                return item
        return None

    def DefinitionsAt(self, line, col):
        """The bindings that the name at (line, col) refers to: for a read, the
        binding it resolves to (every binding of its name in that scope when
        the read comes before all of them); for a binding, itself; [] for a
        builtin, an unknown or undefined name, or no name there."""
        item = self.NameAt(line, col)
        if item is None:
            return []
        if isinstance(item, Binding):
            if item.kind in (kGlobalDecl, kNonlocalDecl):
                found = [r for r in item.scope.references if r.name == item.name and r.binding]
                return [found[0].binding] if found else []
            return [item]
        return [item.binding] if item.binding is not None else []

    def ReferencesOf(self, binding):
        """The reads resolved to a binding, in source order."""
        return sorted(binding.references, key=lambda r: r.order)

    # -- symbols as CPython computes them

    def Symbols(self, scope):
        """{'parameters', 'locals', 'globals_explicit', 'globals_implicit', 'free',
        'cell'}: sets of the scope's names (locals include cells)."""
        self._AnalyzeSymbols()
        out = dict((k, set()) for k in ('parameters', 'locals', 'globals_explicit',
                                         'globals_implicit', 'free', 'cell'))
        for name, flags in scope.flags.items():
            if flags & DEF_PARAM:
                out['parameters'].add(name)
            where = scope.scopes.get(name)
            if where in (LOCAL, CELL):
                out['locals'].add(name)
                if where == CELL:
                    out['cell'].add(name)
            elif where == GLOBAL_EXPLICIT:
                out['globals_explicit'].add(name)
            elif where == GLOBAL_IMPLICIT:
                out['globals_implicit'].add(name)
            elif where == FREE:
                out['free'].add(name)
        return out

    def _AnalyzeSymbols(self):
        if self._symbols_done:
            return
        self._symbols_done = True
        _AnalyzeBlock(self.module, None, set(), self.version == '2.7')

    # -- references

    def _Resolve(self):
        self._AnalyzeSymbols()
        deferred_annotations = self.future_annotations or self.stub
        for scope in self.Scopes():
            for r in scope.references:
                self._ResolveOne(r, deferred_annotations)
        for name, (line, col) in self.all_names:
            r = Reference(name, line, col, self.module, (1 << 30, 0), ())
            r.string = r.exported = True
            self._ResolveOne(r, True)
            self.module.references.append(r)

    def _ResolveOne(self, r, deferred_annotations):
        name = r.name
        scope = r.scope
        deferred = r.string or (r.annotation and deferred_annotations)
        first = True
        while scope is not None:
            if scope.kind == 'class' and not first:
                scope = scope.parent
                continue
            flags = scope.flags.get(name, 0)
            if scope.kind != 'module' and flags & DEF_GLOBAL:
                scope, first, deferred = self.module, False, True
                continue
            if flags & DEF_NONLOCAL:
                scope = scope.parent
                while scope is not None and scope.kind == 'class':
                    scope = scope.parent
                first, deferred = False, True
                continue
            by_name = scope._by_name
            if by_name is not None and name not in by_name:
                candidates = None       # nothing of that name bound here
            else:
                candidates, orders, live, live_orders = scope.Candidates(name)
            if candidates:
                if deferred or scope.kind in ('lambda', 'comprehension', 'annotation', 'alias'):
                    if deferred and candidates[-1].kind == kDel and \
                            candidates[-1].clauses == _BodyClauses(scope):
                        # Deleted at the top level: gone once the module has run (or the
                        # function returned), when what reads it later runs.
                        r.resolution = kUndefined
                        return
                    at = bisect.bisect_left(live_orders, r.order)
                    r.binding = live[at - 1] if at else live[-1]
                else:
                    # The latest binding that has happened: a del unbinds unless it
                    # is in a block the read is not in.
                    found = None
                    j = bisect.bisect_left(orders, r.order) - 1
                    while j >= 0:
                        b = candidates[j]
                        j -= 1
                        if b.kind == kAnnotationOnly:
                            continue
                        if b.kind == kDel:
                            if found is None and not _Conditional(b, r):
                                found = False
                                break
                            continue
                        found = b
                        break
                    if found is False:
                        r.resolution = kUndefined
                        return
                    if found is not None:
                        r.binding = found
                    elif scope.kind == 'function':
                        # Read before any binding in its own function: the local it
                        # will be, reported only when nothing outside has the name.
                        r.binding = live[0]
                        r.early = not self._VisibleOutside(scope, name)
                    elif scope.kind == 'module' and name not in self.builtins and \
                            not self.module.star_imports:
                        r.binding = live[0]
                        r.early = True
                if r.binding is not None:
                    r.resolution = kBound
                    r.binding.references.append(r)
                    return
            if scope.kind == 'module':
                foreign = self.foreign.get(name)
                # A module name that a function declares global: known to the reads
                # that run after the module's top level, and not reported at the top
                # level either, where the function may have run before.
                if foreign:
                    real = [b for b in foreign if b.kind != kGlobalDecl]
                    r.binding = (real or foreign)[-1]
                    r.resolution = kBound
                    r.binding.references.append(r)
                    return
                break
            if first and scope.kind == 'class' and name in kClassNames:
                r.resolution = kBuiltin
                return
            if name == '__class__' and scope.kind == 'function' and self.version != '2.7' and \
                    _InClass(scope):
                # The implicit cell of the class a function is defined in.
                r.resolution = kBuiltin
                return
            if scope.kind in ('function', 'lambda', 'alias'):
                deferred = True
            first = False
            scope = scope.parent
        if name in self.builtins:
            r.resolution = kBuiltin
        elif self.module.star_imports:
            r.resolution = kUnknown
            self._star_used = True
        else:
            r.resolution = kUndefined

    def _VisibleOutside(self, scope, name):
        """Whether a name is bound in a scope around a function (classes
        skipped), a builtin, or may come from a star import."""
        if name in self.builtins or self.module.star_imports:
            return True
        scope = scope.parent
        while scope is not None:
            if scope.kind != 'class' and any(
                    b.kind not in (kGlobalDecl, kNonlocalDecl, kStarImport, kDel)
                    for b in scope.BindingsNamed(name)):
                return True
            scope = scope.parent
        return False

    # -- diagnostics

    def Diagnostics(self, select=None, ignore=None, noqa=True):
        """[(line, col, code, message)] sorted, 1-based: F821 undefined name, F401
        unused import, F811 redefinition of an unused name, F841 unused local,
        F403 star import, F405 name maybe from a star import. select and ignore
        are code prefixes; a line's `# noqa` (or `# noqa: CODE,...`) silences it
        unless noqa is False."""
        return self._Diagnose(self.Scopes(), select, ignore, noqa and self.noqa)

    def _Diagnose(self, scopes, select, ignore, noqa):
        """The diagnostics of the given scopes, sorted; noqa: the {line: codes}
        that silence them, or None."""
        out = []
        for scope in scopes:
            for r in scope.references:
                if r.exported:
                    # Packages' __init__ often list submodules.
                    if r.resolution == kUndefined and not (self.path and os.path.basename(
                            self.path) == '__init__.py'):
                        out.append((r.line, r.col, 'F822',
                                    "undefined name '%s' in __all__" % r.name))
                else:
                    found = self._ReadDiagnostic(r)
                    if found is not None:
                        out.append((r.line, r.col) + found)
            for b in scope.star_imports:
                line, col = b.statement
                out.append((line, col, 'F403',
                            "'from %s import *' used; unable to detect undefined names"
                            % b.qualified))
                if not self._star_used and not self.stub and scope.kind != 'class':
                    out.append((line, col, 'F401', "'%s.*' imported but unused" % b.qualified))
            out.extend(self._ScopeDiagnostics(scope))
        out = [d for d in out if _Selected(d[2], select, ignore) and
               not (noqa and _Silenced(noqa, d))]
        out.sort()
        return out

    # -- reading one function body again

    def ReadBodyAgain(self, logicals, errors, h, e, move=None):
        """Reads the body of the def or class record logicals[h] (records h+1
        to e-1) again after edits inside it, in place of what was read there.
        The records up to h must be those this module was resolved from, the
        edits confined to the body, and the def or class's enclosing scopes
        classes up to the module. move: (line, delta), the lines from line on
        (as this module knew them last) moved by delta.

        Returns (the body's diagnostics, those of the module's names that
        went, those that came): as Diagnostics gives them, in the current
        lines; or None when the body reads or binds names in a way that could
        change what the rest of the file reports otherwise (a global
        declaration, a star import, a type comment outside its scopes, ...);
        the module is then no longer usable. The records outside the body keep
        the lines they had when resolved: the module serves this, not the
        queries by position."""
        header = logicals[h]
        entry = self._headers.get(id(header))
        if entry is None or entry[0] is not header or errors[h] is not None:
            return None
        old = entry[1]
        outer = old.parent
        if old.binding is None or outer is None:
            return None
        above = outer
        while above.kind == 'class':
            above = above.parent
        if above is not self.module:
            return None
        last = header.fTokenCount - 1
        while last > 0 and _Token(header, last).startswith('#'):
            last -= 1
        if last < 0 or _Token(header, last) != ':':
            return None         # a body on the header's line, kept with the header
        for i in range(h + 1, e):
            l = logicals[i]
            if l.fKind in (21, 22) and b'type:' in l.fLineText:
                return None
        old_scopes = _Subtree(old)
        old_reads = _ReadsOutside(old_scopes)
        if old_reads is None:
            return None
        inside = set(old_scopes)
        # The module names the body binds in a function that declares them
        # global, as the reads elsewhere found them.
        old_foreign = {}
        for name, bound in self.foreign.items():
            mine = [b for b in bound if b.scope in inside]
            if mine:
                old_foreign[name] = mine
        # The header read again into a stand-in for its scope: the parameters
        # land in the new scope; what the header binds and reads outside
        # stays as it was read.
        stand_in = Scope(outer.kind, outer.name, outer.line, outer.col, None)
        line = header.fFirstLine + 1
        new = Scope(old.kind, old.name, line, 1, stand_in)
        text = NativeStr(header.fLineText)
        new.end_line = header.fFirstLine + text.count('\n') + (0 if text.endswith('\n') else 1)
        new.decorated_line = old.decorated_line
        reader = _Reader(self.module, self.version, self._keywords, self.stub)
        reader.record_index = base = old.binding.order[0]
        reader.clauses = old.binding.clauses
        try:
            reader.Record(header, stand_in, new)
        except (IndexError, KeyError):
            return None
        if new.parent is not stand_in:
            return None         # type parameters: a scope in between
        clauses = _Clauses(self.statements)
        clauses.next_id = self._next_sid
        clauses.stack = [(-1, sid, group) for sid, group in old.binding.clauses]
        noqa, self.noqa = self.noqa, {}
        try:
            # Orders between the header's and the next record's as resolved.
            span = float(e - h + 1)
            _ReadRecords(self, reader, clauses, {id(header): new}, logicals, errors, h + 1, e,
                         new, 1, lambda i: base + (i - h) / span)
        finally:
            noqa, self.noqa = self.noqa, noqa
        self._next_sid = clauses.next_id
        if reader.future_annotations or reader.all_names:
            return None
        # Names declared global: the body must bind them in the same kinds
        # and turn, which leaves what every read of them elsewhere finds; the
        # new bindings take the places and the outside reads of the old.
        new_foreign = reader.foreign
        if set(new_foreign) != set(old_foreign) or any(
                [b.kind for b in new_foreign[name]] != [b.kind for b in bound]
                for name, bound in old_foreign.items()):
            return None
        for name, bound in old_foreign.items():
            places = self.foreign[name]
            for was, b in izip(bound, new_foreign[name]):
                places[places.index(was)] = b
                b.references = [r for r in was.references if r.scope not in inside]
                for r in b.references:
                    r.binding = b
        new_scopes = _Subtree(new)
        for scope in reversed(new_scopes[1:]):
            if scope.end_line > scope.parent.end_line:
                scope.parent.end_line = scope.end_line
        # In place of the old body: its reads of bindings outside go.
        for b, refs in old_reads[0].values():
            gone = set(id(r) for r in refs)
            b.references = [r for r in b.references if id(r) not in gone]
        children = outer.children
        children[children.index(old)] = new
        new.parent = outer
        new.binding = old.binding
        self._headers[id(header)] = (header, new)
        self._ForgetHeaders(old_scopes[1:])     # the defs and classes of the old body
        deferred = self.future_annotations or self.stub
        for scope in new_scopes:
            for r in scope.references:
                self._ResolveOne(r, deferred)
        new_reads = _ReadsOutside(new_scopes)
        if new_reads is None or new_reads[1] != old_reads[1]:
            return None
        # The if, while and try statements around the def begin before it
        # (their lines may be older than the def's).
        for sid, _ in old.binding.clauses:
            statement = self.statements.get(sid)
            if statement is not None and statement[1] >= line:
                self.statements[sid] = (statement[0], line - 1, statement[2])
        if move is not None:
            self._Move(*move)
        epoch = len(self._moves)
        for scope in new_scopes:
            for r in scope.references:
                r.epoch = epoch
        found = self._Diagnose(new_scopes, None, None, noqa)
        # The module's names whose bindings the body reads no longer or now.
        changed = [x for x in old_reads[0].values() if id(x[0]) not in new_reads[0]] + \
            [x for x in new_reads[0].values() if id(x[0]) not in old_reads[0]]
        if not changed:
            return found, [], []
        if any(b.scope is not self.module or b.kind == kImport and
               b.qualified in self._Packages() for b, _ in changed):
            return None
        names = sorted(set(b.name for b, _ in changed))
        came = self._ModuleNameDiagnostics(names)
        inside = set(new_scopes)
        saved = []
        for name in names:
            for b in self.module.BindingsNamed(name):
                saved.append((b, b.references))
                was = old_reads[0].get(id(b))
                b.references = [r for r in b.references if r.scope not in inside] + \
                    (was[1] if was else [])
        try:
            went = self._ModuleNameDiagnostics(names)
        finally:
            for b, refs in saved:
                b.references = refs
        return found, went, came

    def Renew(self, pairs):
        """Lets records of the same text and place (pairs: (old, new)) stand
        for those this module was read from."""
        headers, tops = self._headers, self._tops
        for old, new in pairs:
            entry = headers.get(id(old))
            if entry is not None and entry[0] is old:
                del headers[id(old)]
                headers[id(new)] = (new, entry[1])
                entry[1].record = new
            entry = tops.get(id(old))
            if entry is not None and entry[0] is old:
                del tops[id(old)]
                tops[id(new)] = (new,) + entry[1:]

    def HeaderAgain(self, logicals, errors, h, e, was, silenced):
        """Reads a def or class at the module's level, or in classes there,
        again after its header record was edited (was: the one logicals[h]
        replaced), with its body (records h+1 to e-1; no line moved). The
        header must read and bind outside as before but for the name it
        binds: the body is read again (see ReadBodyAgain) and, the name
        changed (at the module's level only), the def's binding takes the
        new one and every read of either name outside the body is resolved
        again (see ReadsAgain; silenced as there). Returns what
        ReadBodyAgain does, the diagnostics of the two names among those
        that went and came; None when it cannot tell, the module then no
        longer usable; False when it refused before changing anything."""
        module = self.module
        header = logicals[h]
        entry = self._headers.get(id(was))
        if entry is None or entry[0] is not was or module.star_imports:
            return False
        scope = entry[1]
        binding = scope.binding
        outer = scope.parent
        if outer is None or binding is None or binding.scope is not outer or \
                errors[h] is not None:
            return False
        above = outer
        while above.kind == 'class':
            above = above.parent
        if above is not module:
            return False
        last = header.fTokenCount - 1
        while last > 0 and _Token(header, last).startswith('#'):
            last -= 1
        if last < 0 or _Token(header, last) != ':':
            return False        # a body on the header's line (see ReadBodyAgain)
        # The header's comments (noqa, type comments) and f-string reads are
        # read apart from its tokens: such headers are not compared.
        for record in (was, header):
            text = record.fLineText
            if b'#' in text and (b'type:' in text or b'noqa' in text.lower()) or \
                    _kFString.search(NativeStr(text)):
                return False
        # What either header gives outside its scope, the name it binds aside.
        given = []
        for record in (was, header):
            stand_in = Scope(outer.kind, outer.name, 1, 1, None)
            inner = Scope(scope.kind, scope.name, 1, 1, stand_in)
            reader = _Reader(module, self.version, self._keywords, self.stub)
            reader.record_index, reader.clauses = binding.order[0], binding.clauses
            try:
                reader.Record(record, stand_in, inner)
            except (IndexError, KeyError):
                return False
            if inner.parent is not stand_in or len(stand_in.bindings) != 1 or \
                    reader.foreign or reader.all_names or reader.future_annotations:
                return False
            stand_in.children.remove(inner)
            data = _ScopeData(stand_in, record.fFirstLine + 1)
            # The orders among the tokens aside too (a parameter added).
            top = data[0]
            given.append((stand_in.bindings[0].name,
                          (top[:7], [x[1:4] + x[5:] for x in top[8]],
                           [x[:3] + x[4:] for x in top[9]], data[1:]),
                          top[8][0][4], [x[3] for x in top[9]]))
        (old_name, was_given, _, _), (name, now_given, order, orders) = given
        if was_given != now_given or old_name != binding.name:
            return False
        at = binding.order[0]
        reads = [r for r in outer.references if r.order[0] == at]
        if len(reads) != len(orders) or name != old_name and outer is not module:
            return False
        names = sorted(set([old_name, name]))
        affected = []
        if name != old_name:
            for n in names:
                if n in self.foreign or n == '__all__' or n[:2] == '__' and not n.endswith('__'):
                    return False
            inside = set(_Subtree(scope))
            for s in self.Scopes():
                for r in s.references:
                    if r.name in names:
                        if s in inside:
                            return False    # the body reads either name
                        affected.append((r, self._RefDiagnostic(r)))
            went = self._ModuleNameDiagnostics(names)
            binding.name = scope.name = name
            module._by_name = None
        binding.order = (at, order)
        for r, order in izip(reads, orders):
            r.order = (at, order)
        outer._candidates = None
        self.Renew([(was, header)])
        redone = self.ReadBodyAgain(logicals, errors, h, e)
        if redone is None or name == old_name:
            return redone
        found, body_went, body_came = redone
        for s in _Subtree(self._headers[id(header)][1]):
            if any(r.name in names for r in s.references):
                return None
        came = []
        deferred = self.future_annotations or self.stub
        for r, before, after, line in self._Flips(affected, deferred):
            if silenced(line):
                return None
            if before is not None:
                went.append((line, r.col) + before)
            if after is not None:
                came.append((line, r.col) + after)
        came += self._ModuleNameDiagnostics(names)
        return found, body_went + went, body_came + came

    def BodyEndMoved(self, logicals, errors, h, m, was, e, silenced):
        """Reads a def or class again after its body's end moved (no line
        moved): records left its body for the scope around it (the module's
        or a class's, up to the module through classes) or joined it from
        there. Its body is now records h+1 to m-1, was h+1 to was-1 (see
        ReadBodyAgain); records m to e-1 are read into the scope around in
        place of what records was to e-1 gave it: their names bound between
        the def's and record e's, every read that may find a name bound there
        now or before resolved again (see ReadsAgain; silenced as there).
        Returns (the diagnostics of records h+1 to e-1, those outside that
        went, those that came), as ReadBodyAgain gives them; None when it
        cannot tell, the module then no longer usable; False when it refused
        before changing anything."""
        module = self.module
        header = logicals[h]
        entry = self._headers.get(id(header))
        if entry is None or entry[0] is not header or module.star_imports:
            return False
        binding, outer = entry[1].binding, entry[1].parent
        if binding is None or outer is None or binding.scope is not outer:
            return False
        # Nothing between the scope around and the def but the def's own
        # statement, which a record indented no deeper ends. A class's
        # bindings keep the lines they were read with: no line moved since.
        if outer is module:
            around = ()
        elif outer.kind != 'class' or outer.binding is None or self._moves:
            return False
        else:
            around = outer.binding.clauses
        if binding.clauses[:-1] != around:
            return False
        first = header.fFirstLine + 1
        last = logicals[e].fFirstLine if e < len(logicals) else float('inf')
        # The records in the scope around now or before: no noqa comment
        # there now or as first read (the body's are its own).
        start = min(m, was)
        if any(logicals[start].fFirstLine < self._MovedLine(line) <= last for line in self.noqa):
            return False
        for i in range(h + 1, e):
            text = logicals[i].fLineText
            if i >= start and b'noqa' in text.lower() or \
                    logicals[i].fKind in (21, 22) and b'type:' in text:
                return False
        # The orders of the records' names: past the body's (see
        # ReadBodyAgain), below record e's.
        base = binding.order[0]
        top = float('inf') if e == len(logicals) else None
        if top is None:
            after = self._tops.get(id(logicals[e]))
            if after is not None and after[0] is logicals[e] and logicals[e].fParentScope is None:
                top = after[1]
            else:
                after = self._headers.get(id(logicals[e]))
                if after is not None and after[0] is logicals[e] and after[1].binding is not None:
                    top = after[1].binding.order[0]
        if top is None and outer is not module:
            # In a class: those of the names it binds and reads from record
            # e's line on, and of the scopes opened there (no line moved).
            line = logicals[e].fFirstLine + 1
            orders = [x.order[0] for x in outer.bindings + outer.references
                      if x.order[0] > base and x.line >= line]
            orders += [_FirstOrder(c) for c in outer.children if c.line >= line]
            orders = [o for o in orders if o is not None]
            top = min(orders) if orders else None
        if top is None:
            return False
        # Past the orders of the body (see ReadBodyAgain) at the module's
        # level, its reads coming first; a body's reads never meet a class's
        # names.
        low = base + (m - h) / float(m - h + 1) if outer is module else base
        high = min(top, base + 1)
        if high <= low:
            return False
        order_of = lambda i: low + (high - low) * (i - m + 1) / float(e - m + 1)
        # What records was to e-1 gave the scope around: its names between
        # the def's and record e's, the scopes they opened.
        gone_bindings = [b for b in outer.bindings if base < b.order[0] < top]
        gone_refs = [r for r in outer.references if base < r.order[0] < top and not r.exported]
        children = outer.children
        at = children.index(entry[1]) + 1
        k = at
        while k < len(children):
            order = _FirstOrder(children[k])
            if order is not None and order >= top:
                break
            k += 1
        gone_scopes = [s for c in children[at:k] for s in _Subtree(c)]
        if (gone_bindings or gone_refs or gone_scopes) and was >= e:
            return False
        gone_set = set(gone_scopes)
        for bound in self.foreign.values():
            if any(b.scope in gone_set for b in bound):
                return False
        redone = self.ReadBodyAgain(logicals, errors, h, m)
        if redone is None:
            return None
        found, went, came = redone
        stand_in = Scope(outer.kind, outer.name, 1, 1, None)
        reader = _Reader(module, self.version, self._keywords, self.stub)
        clauses = _Noting(self.statements)
        clauses.next_id = self._next_sid
        sid = binding.clauses[-1][0]
        indent = header.fIndent
        clauses.stack = [(-1, s, g) for s, g in around] + [(indent, sid, 0)]
        clauses.last_at = {indent: (sid, 'class' if header.fKind == 1 else 'def', 0)}
        noqa, self.noqa = self.noqa, {}
        try:
            _ReadRecords(self, reader, clauses, {}, logicals, errors, m, e, stand_in, 1, order_of)
        finally:
            noqa, self.noqa = self.noqa, noqa
        self._next_sid = clauses.next_id
        if noqa or reader.foreign or reader.all_names or reader.future_annotations:
            return None
        scopes = _Subtree(stand_in)
        if any(s.star_imports for s in scopes):
            return None
        # The names bound here now or before: as ReadsAgain takes them.
        rebound = set(b.name for b in stand_in.bindings + gone_bindings)
        for b in stand_in.bindings + gone_bindings:
            if b.kind in (kStarImport, kGlobalDecl, kNonlocalDecl) or \
                    b.kind == kImport and '.' in (b.qualified or ''):
                return None
        names = rebound | set(r.name for s in scopes + gone_scopes for r in s.references) | \
            set(r.name for r in gone_refs)
        if self._Unfollowed(names, rebound):
            return None
        names = sorted(names)
        gone_ids = set(id(r) for r in gone_refs)
        gone_ids.update(id(r) for s in gone_scopes for r in s.references)
        # The reads that may find the names: anywhere for the module's, in
        # the class's own scope for a class's.
        if outer is module:
            affected = [r for scope in self.Scopes() for r in scope.references]
        else:
            affected = outer.references
        affected = [(r, self._RefDiagnostic(r)) for r in affected
                    if r.name in rebound and id(r) not in gone_ids]
        before = self._ModuleNameDiagnostics(names)
        if outer is not module:
            mine = self._ClassNameDiagnostics(outer, rebound)
            before += mine
        # Out: what was read there before, and its reads of the names outside.
        dropped = set(id(b) for b in gone_bindings)
        links = {}
        for r in gone_refs + [r for s in gone_scopes for r in s.references]:
            if r.binding is not None and id(r.binding) not in dropped:
                links.setdefault(id(r.binding), (r.binding, set()))[1].add(id(r))
        for b, refs in links.values():
            b.references = [r for r in b.references if id(r) not in refs]
        outer.bindings = [b for b in outer.bindings if id(b) not in dropped]
        outer.references = [r for r in outer.references if id(r) not in gone_ids]
        del children[at:k]
        self._ForgetHeaders(gone_scopes)
        # In: the bindings in order, the scopes after the def's.
        if _InOrder(outer.bindings, stand_in.bindings, outer) is None:
            return None
        if outer is module and not self._FirstReadLines(stand_in.bindings):
            return None
        flags = outer.flags
        for name, flag in stand_in.flags.items():
            flags[name] = flags.get(name, 0) | flag
        outer.uses_locals = outer.uses_locals or stand_in.uses_locals
        outer._by_name = outer._candidates = None
        self._at = None
        children[at:at] = stand_in.children
        for scope in stand_in.children:
            scope.parent = outer
        outer.references.extend(stand_in.references)
        # The records that joined the body are the module's no longer.
        for i in range(was, m):
            entry = self._tops.get(id(logicals[i]))
            if entry is not None and entry[0] is logicals[i]:
                del self._tops[id(logicals[i])]
        if outer is module:
            index = dict((id(logicals[i]), i) for i in range(m, e))
            for logical, now in clauses.entered:
                if logical.fParentScope is None:
                    self._tops[id(logical)] = (logical, order_of(index[id(logical)]), now)
        inner = scopes[1:]
        for scope in reversed(inner):
            if scope.parent is not outer and scope.end_line > scope.parent.end_line:
                scope.parent.end_line = scope.end_line
        deferred = self.future_annotations or self.stub
        epoch = len(self._moves)
        region = []
        for r in stand_in.references:
            r.scope = outer
            r.epoch = epoch
            self._ResolveOne(r, deferred)
            d = self._ReadDiagnostic(r)
            if d is not None:
                region.append((r.line, r.col) + d)
        for scope in inner:
            for r in scope.references:
                r.epoch = epoch
                self._ResolveOne(r, deferred)
        region += self._Diagnose(inner, None, None, None)
        # The reads elsewhere of the names bound here, and the bindings of
        # the names read or bound here.
        body = set(_Subtree(self._headers[id(header)][1]))
        for r, was_found, now, line in self._Flips(affected, deferred):
            if silenced(line):
                return None
            if was_found is not None:
                # The body's read of it is among those just found.
                d = (line, r.col) + was_found
                if r.scope in body:
                    if d not in found:
                        return None
                    found.remove(d)
                else:
                    went.append(d)
            if now is not None:
                came.append((line, r.col) + now)
        after = self._ModuleNameDiagnostics(names)
        if outer is not module:
            # Those outside the records read whose line may silence them
            # cannot be told.
            now = self._ClassNameDiagnostics(outer, rebound)
            for d in set(now).symmetric_difference(mine):
                if not first < d[0] <= last and silenced(d[0]):
                    return None
            after += now
        # What the names gave once the body was read again went; what was
        # at lines h+1 to e-1 goes with them.
        for d in before:
            if d in came:
                came.remove(d)
            else:
                went.append(d)
        went = [d for d in went if not first < d[0] <= last]
        return sorted(found + region), went, came + after

    def _ForgetHeaders(self, scopes):
        """Drops the def and class records of scopes no longer read."""
        headers = self._headers
        for scope in scopes:
            key = id(scope.record)
            if scope.record is not None and headers.get(key, (None, None))[1] is scope:
                del headers[key]

    def _Unfollowed(self, names, rebound):
        """Whether the reads of names, those in rebound bound otherwise, may
        report otherwise in ways that reading them again one by one misses:
        a package's import among their bindings (it decides which imports
        count as used), or a rebound name a function declares global, a
        class mangles or __all__ lists."""
        packages = self._Packages()
        for name in names:
            for b in self.module.BindingsNamed(name):
                if b.kind == kImport and b.qualified in packages:
                    return True
        return any(name in self.foreign or name == '__all__' or
                   name[:2] == '__' and not name.endswith('__') for name in rebound)

    def _ClassNameDiagnostics(self, scope, names):
        """What a class's bindings of the names give (F811), in their lines."""
        declared = set(b.name for b in scope.bindings if b.kind in (kGlobalDecl, kNonlocalDecl))
        out = []
        for name in names:
            bindings = [b for b in scope.BindingsNamed(name)
                        if b.kind not in (kGlobalDecl, kNonlocalDecl, kStarImport)]
            self._NameDiagnostics(scope, name, bindings, (), declared, out)
        return out

    # -- module-level records compared

    def TopNames(self, logicals, errors):
        """What module-level records give the resolver, as data that does not
        depend on where they are: per record that is not a comment or blank
        line, (the lines before it among the records, its indentation, what
        reading it alone gives: scopes, bindings, references, noqa comments,
        __all__ entries, relative to its own first line). Records with equal
        results, in place of one another, leave every resolution as it was and
        move the diagnostics only. None when a record is not one this compares:
        a def or class, a decorator, a compound statement's header (they open
        scopes and clauses), a record inside a def or class, a comment that may
        silence a line or give a type. errors: per record, None when it has no
        syntax error. The last two items are the order of the bindings among
        the record's tokens and what the record reads in the module's own
        scope (see ReadsAgain); the scope's flags are left out (they follow
        from its bindings and those reads)."""
        reader = _Reader(self.module, self.version, self._keywords, self.stub)
        out = []
        offset = 0
        noqa = self.noqa
        try:
            for index, logical in enumerate(logicals):
                text = logical.fLineText
                lines = utils.LineBreaks(logical)
                if logical.fKind in (21, 22):
                    if b'#' in text and (b'type:' in text or b'noqa' in text.lower()):
                        return None
                    offset += lines
                    continue
                if logical.fParentScope is not None or logical.fKind in (1, 2):
                    return None
                if logical.fTokenCount and _Token(logical, 0) in _kTopUnsafe:
                    return None
                top = Scope('module', 'top', 1, 1, None)
                self.noqa = {}
                reader.all_names = []
                reader.future_annotations = False
                _ReadRecords(self, reader, _Clauses({}), {}, logicals, errors, index, index + 1,
                             top, 1, lambda i: 0)
                base = logical.fFirstLine + 1
                data = _ScopeData(top, base)
                bindings = data[0][-2]
                out.append((offset, logical.fIndent, data[1:], data[0][:-3],
                            [x[:4] + x[5:] for x in bindings],
                            sorted((l - base, c) for l, c in self.noqa.items()),
                            [(n, l - base, c) for n, (l, c) in reader.all_names],
                            reader.future_annotations, [x[4] for x in bindings], data[0][-1]))
                offset += lines
        finally:
            self.noqa = noqa
        return out

    def TopsMoved(self, pairs, moves):
        """After module-level records gave way to others that read as they
        did (pairs: (old, new)): notes the lines moved since, (line, delta) in
        turn, each line as the moves before it left it."""
        for at, delta in moves:
            self._Move(at, delta)
        tops = self._tops
        for old, new in pairs:
            entry = tops.pop(id(old), None)
            if entry is not None and entry[0] is old:
                tops[id(new)] = (new, entry[1], entry[2])

    def ReadsAgain(self, changed, pairs, moves, silenced=None):
        """Reads again module-level records that read other names than the
        records they replaced (as TopNames tells), or bind others: changed
        holds (old record, new record, the new one's error, its first line,
        that of the old one as last known, what the old one read, the noqa
        comments of either, the order of the new one's bindings, as TopNames
        gives them, and whether it binds otherwise). Every read of a name
        bound otherwise is resolved again; silenced(line) tells whether a
        line of the current text may silence what it reports (such a read
        reporting otherwise cannot be told). Returns (the diagnostics that
        went, in the lines as last known, those that came, in the current
        lines) and notes the moves of all the records (pairs: see
        TopsMoved); None when it cannot tell, the module then no longer
        usable."""
        module = self.module
        if module.star_imports:
            return None
        plan = []
        bindings = []
        names = set()
        rebound = set()         # the names bound otherwise
        for old, new, error, new_line, old_line, reads, noqa, orders, rebinds in changed:
            entry = self._tops.get(id(old))
            if entry is None or entry[0] is not old:
                return None
            bound = [b for b in module.bindings if b.record == entry[1]]
            if rebinds:
                rebound.update(b.name for b in bound)
            elif len(bound) != len(orders):
                return None
            bindings.append((bound, orders, rebinds))
            refs = [r for r in module.references if r.order[0] == entry[1]]
            # Where the module's reads of the old record were last: as read alone.
            if len(refs) != len(reads) or any(
                    r.name != x[0] or r.order[1] != x[3] for r, x in izip(refs, reads)):
                return None
            at = [(old_line + x[1], x[2]) for x in reads]
            plan.append((entry, refs, at, new, error, new_line, dict(noqa)))
            names.update(r.name for r in refs)
        reader = _Reader(module, self.version, self._keywords, self.stub)
        read = []
        noqa, self.noqa = self.noqa, {}
        try:
            for (entry, _, _, new, error, _, _), (_, _, rebinds) in izip(plan, bindings):
                stand_in = Scope('module', 'top', 1, 1, None)
                if error is None:
                    reader.record_index, reader.clauses = entry[1], entry[2]
                    try:
                        reader.Record(new, stand_in, None)
                    except (IndexError, KeyError):
                        pass
                    _AddRecordedReads(reader, new, stand_in)
                    if reader.line is not None:
                        for line, col, text in reader.line.comments:
                            _Comment(self, reader, text, line, col, stand_in)
                read.append(stand_in)
                names.update(r.name for r in stand_in.references)
                if rebinds:
                    rebound.update(b.name for b in stand_in.bindings)
        finally:
            self.noqa = noqa
        if rebound and (reader.foreign or reader.all_names or reader.future_annotations):
            return None
        if self._Unfollowed(names | rebound, rebound):
            return None
        packages = self._Packages()
        for (bound, _, rebinds), stand_in in izip(bindings, read):
            if rebinds and any(b.kind in (kStarImport, kGlobalDecl, kNonlocalDecl) or
                               b.kind == kImport and ('.' in (b.qualified or '') or
                                                      b.qualified in packages)
                               for b in bound + stand_in.bindings):
                return None
        gone = set(id(r) for p in plan for r in p[1])
        affected = []
        if rebound:
            for scope in self.Scopes():
                for r in scope.references:
                    if r.name in rebound and id(r) not in gone:
                        affected.append((r, self._RefDiagnostic(r)))
        names = sorted(names | rebound)
        # What the module's bindings of the names read give, and the reads' own.
        went = self._ModuleNameDiagnostics(names)
        for _, refs, at, _, _, new_line, noqa in plan:
            for r, (line, col) in izip(refs, at):
                found = self._ReadDiagnostic(r)
                if found is not None and not _Silenced(noqa, (line - new_line, col) + found):
                    went.append((line, col) + found)
        # The record's bindings take their places among its tokens (the order
        # of the tokens before them changed), or give way to the new ones.
        if rebound:
            dropped = set(id(b) for bound, _, rebinds in bindings if rebinds for b in bound)
            kept = _InOrder([b for b in module.bindings if id(b) not in dropped],
                            [b for (_, _, rebinds), stand_in in izip(bindings, read) if rebinds
                             for b in stand_in.bindings], module)
            if kept is None:
                return None
            module.bindings = kept
            module._by_name = None
        for bound, orders, rebinds in bindings:
            if not rebinds:
                for b, order in izip(bound, orders):
                    b.order = (b.order[0], order)
        module._candidates = None
        module.references = [r for r in module.references if id(r) not in gone]
        for p in plan:
            for r in p[1]:
                if r.binding is not None:
                    r.binding.references.remove(r)
        self._at = None
        deferred = self.future_annotations or self.stub
        came = []
        for (_, _, _, _, _, new_line, noqa), stand_in in izip(plan, read):
            flags = module.flags
            for name, flag in stand_in.flags.items():
                flags[name] = flags.get(name, 0) | flag
            module.uses_locals = module.uses_locals or stand_in.uses_locals
            for r in stand_in.references:
                r.scope = module
                module.references.append(r)
                self._ResolveOne(r, deferred)
                found = self._ReadDiagnostic(r)
                if found is not None and not _Silenced(noqa, (r.line - new_line, r.col) + found):
                    came.append((r.line, r.col) + found)
        # The reads of the names bound otherwise, resolved again: those that
        # report otherwise, in the lines as last known and the current ones.
        flipped = self._Flips(affected, deferred)
        self.TopsMoved(pairs, moves)
        epoch = len(self._moves)
        for (_, _, rebinds), stand_in in izip(bindings, read):
            for r in stand_in.references:
                r.epoch = epoch
            if rebinds and not self._FirstReadLines(stand_in.bindings):
                return None
        for r, was, now, line in flipped:
            current = self._CurrentLine(r)
            if silenced is None or silenced(current):
                return None
            if was is not None:
                went.append((line, r.col) + was)
            if now is not None:
                came.append((current, r.col) + now)
        came += self._ModuleNameDiagnostics(names)
        return went, came

    def _Flips(self, affected, deferred):
        """(read, what it gave, what it gives, its current line) of each read
        of affected ((read, what it gave: _RefDiagnostic)) that reports
        otherwise once resolved again."""
        flips = []
        for r, before in affected:
            after = self._ResolveAgain(r, deferred)
            if after != before:
                flips.append((r, before, after, self._CurrentLine(r)))
        return flips

    def _FirstReadLines(self, bindings):
        """Gives the module's new bindings the lines the module was first
        read in (see _MovedLine); False when a line has no such place."""
        for b in bindings:
            b.line = self._FirstReadLine(b.line)
            if b.statement is not None:
                b.statement = (self._FirstReadLine(b.statement[0]), b.statement[1])
            if b.line is None or b.statement is not None and b.statement[0] is None:
                return False
        return True

    def _ResolveAgain(self, r, deferred):
        """Resolves a read again from scratch; returns its diagnostic (_RefDiagnostic)."""
        if r.binding is not None:
            r.binding.references.remove(r)
        r.binding = r.resolution = None
        r.early = False
        self._ResolveOne(r, True if r.exported else deferred)
        return self._RefDiagnostic(r)

    def _ReadDiagnostic(self, r):
        """(code, message) of what a read (not an entry of __all__) gives, or None."""
        if r.resolution == kUndefined or r.early:
            # A del in an if or while block may never run: not reported.
            if not self._GuardedByNameError(r) and not (r.deleting and self._InConditional(r)):
                return 'F821', "undefined name '%s'" % r.name
        elif r.resolution == kUnknown:
            modules = ', '.join(b.qualified for b in self.module.star_imports)
            return 'F405', "'%s' may be undefined, or defined from star imports: %s" % (
                r.name, modules)
        return None

    def _ModuleNameDiagnostics(self, names):
        """What the module's bindings of the names give (F811, F401, F841), in
        the current lines."""
        module = self.module
        exported = set(n for n, _ in self.all_names)
        out = []
        for name in names:
            bindings = [b for b in module.BindingsNamed(name)
                        if b.kind not in (kGlobalDecl, kNonlocalDecl, kStarImport)]
            declared = (name,) if len(bindings) != len(module.BindingsNamed(name)) else ()
            self._NameDiagnostics(module, name, bindings, exported, declared, out)
        moved = []
        for line, col, code, message in out:
            if self.noqa and _Silenced(self.noqa, (line, col, code, message)):
                continue
            moved.append((self._MovedLine(line), col, code, MovedMessage(message, self._MovedLine)))
        return moved

    def _MovedLine(self, line):
        k = bisect.bisect_right(self._move_at, line)
        return line + self._move_by[k - 1] if k else line

    def _Move(self, at, delta):
        """Notes that the lines from at on (as the moves before left them)
        moved by delta. Within each run of lines the moves so far shifted
        alike, those that landed at or past at move on; runs that come to
        shift alike join, so there are no more runs than lines moved apart."""
        if not delta:
            return
        self._moves.append((at, delta))
        starts, shifts = [float('-inf')] + self._move_at, [0] + self._move_by
        out_at, out_by = [], []
        for k, shift in enumerate(shifts):
            start = starts[k]
            end = starts[k + 1] if k + 1 < len(starts) else float('inf')
            split = max(start, at - shift)
            for lo, hi, by in ((start, split, shift), (split, end, shift + delta)):
                if lo < hi and by != (out_by[-1] if out_by else 0):
                    out_at.append(lo)
                    out_by.append(by)
        self._move_at, self._move_by = out_at, out_by

    def PrintIsFunction(self):
        """Whether print was read as a name (3, or 2.7 with print_function)."""
        return 'print' not in self._keywords

    def MovesNoted(self):
        """How many line moves were noted since the whole resolve."""
        return len(self._moves)

    def _FirstReadLine(self, line):
        """A line of the current text as the lines first read give it (one
        that _MovedLine takes there), or None when there is none."""
        starts, shifts = [float('-inf')] + self._move_at, [0] + self._move_by
        for k, shift in enumerate(shifts):
            end = starts[k + 1] if k + 1 < len(starts) else float('inf')
            if starts[k] <= line - shift < end:
                return line - shift
        return None

    def _CurrentLine(self, r):
        """A reference's line in the current text."""
        if not r.epoch:
            return self._MovedLine(r.line)
        line = r.line
        for at, delta in self._moves[r.epoch:]:
            if line >= at:
                line += delta
        return line

    def _RefDiagnostic(self, r):
        """(code, message) of what a read or an entry of __all__ gives, or None."""
        if not r.exported:
            return self._ReadDiagnostic(r)
        if r.resolution == kUndefined and not (self.path and os.path.basename(
                self.path) == '__init__.py'):
            return 'F822', "undefined name '%s' in __all__" % r.name
        return None

    def _Packages(self):
        """The first names of the module's dotted imports (import a.b): their
        F401 depends on how the package's other imports are used."""
        if self._packages is None:
            self._packages = set(b.qualified.split('.')[0] for b in self.module.bindings
                                 if b.kind == kImport and '.' in (b.qualified or ''))
        return self._packages

    def _ScopeDiagnostics(self, scope):
        out = []
        exported = set(n for n, _ in self.all_names) if scope is self.module else ()
        by_name = {}
        for b in scope.bindings:
            if b.kind in (kGlobalDecl, kNonlocalDecl, kStarImport):
                continue
            by_name.setdefault(b.name, []).append(b)
        declared = set(b.name for b in scope.bindings if b.kind in (kGlobalDecl, kNonlocalDecl))
        for name, bindings in by_name.items():
            self._NameDiagnostics(scope, name, bindings, exported, declared, out)
        return out

    def _NameDiagnostics(self, scope, name, bindings, exported, declared, out):
        """Adds to out what a scope's bindings of one name (declarations left
        out) give: F811, F401, F841."""
        used_any = any(b.references for b in bindings)
        # Redefinitions of an import, def or class not used in between.
        current = None
        for b in bindings:
            if b.kind == kAnnotationOnly:
                continue
            if current is not None and current.kind in _kDefinitionKinds and \
                    b.kind not in (kDel, kAugmented) and \
                    not any(r.order < b.order for r in current.references) and \
                    not _DifferentForks(current, b) and _Redefines(b, current) and \
                    (name != '_' or current.kind in _kImportKinds) and \
                    not _IsOverload(current) and \
                    not (current.kind in (kDef, kClass) and b.kind not in _kDefinitionKinds):
                out.append((b.line, b.col, 'F811', "redefinition of unused '%s' from line %d"
                            % (name, current.line)))
            current = b
        last = current
        if last is None:
            return
        # Imports in a class body are its members.
        if last.kind in _kImportKinds and not used_any and name not in exported and \
                name not in declared and not self._SubmoduleOfUsed(scope, last) and \
                not self.stub and not (last.qualified or '').startswith('__future__.') and \
                scope.kind != 'class':
            shown = last.qualified or name
            if last.aliased:
                shown = '%s as %s' % (last.qualified, name)
            line, col = last.statement or (last.line, last.col)
            out.append((line, col, 'F401', "'%s' imported but unused" % shown))
        if scope.kind == 'function' and last.kind in (kAssignment, kAnnotated) and \
                not used_any and name != '_' and name not in declared and \
                not scope.uses_locals and name != '__tracebackhide__':
            out.append((last.line, last.col, 'F841',
                        "local variable '%s' is assigned to but never used" % name))
        for b in bindings:
            if b.kind == kExceptTarget and not b.references and \
                    not (scope.kind == 'function' and scope.uses_locals):
                out.append((b.line, b.col, 'F841',
                            "local variable '%s' is assigned to but never used" % name))

    def _SubmoduleOfUsed(self, scope, binding):
        """Whether `import a.b` loads a submodule of a package that the scope
        imports under another name and uses (import a as x; x.b)."""
        if binding.kind != kImport or binding.aliased or '.' not in (binding.qualified or ''):
            return False
        package = binding.qualified.split('.')[0]
        return any(b.kind == kImport and b.qualified == package and b.references
                   for b in scope.bindings)

    def _InConditional(self, r):
        """Whether a reference is in the body of an if or while statement."""
        return any(self.statements.get(sid, ('',))[0] in ('if', 'while') for sid, _ in r.clauses)

    def _GuardedByNameError(self, r):
        """Whether a read is in the body of a try statement (of its own function)
        that handles NameError."""
        owner = r.scope
        while owner.kind not in ('module', 'function', 'lambda'):
            owner = owner.parent
        for sid, group in reversed(r.clauses):
            statement = self.statements.get(sid)
            if statement is None or statement[0] != 'try':
                continue
            if group != 0 or statement[1] < owner.line:
                return False
            return 'NameError' in statement[2]
        return False



def _Silenced(noqa, diagnostic):
    codes = noqa.get(diagnostic[0], False)
    if codes is False:
        return False
    return codes is None or any(diagnostic[2].startswith(c) for c in codes)


def _Subtree(scope):
    """A scope and the scopes inside it, in preorder."""
    out = []
    stack = [scope]
    while stack:
        scope = stack.pop()
        out.append(scope)
        stack.extend(reversed(scope.children))
    return out


def _ReadsOutside(scopes):
    """What the scopes of a body give the rest of the file: {id of a binding
    outside them: (binding, the references to it)}, and whether a read may
    come from a star import; None when they import with a star."""
    inside = set(scopes)
    found = {}
    unknown = False
    for scope in scopes:
        if scope.star_imports:
            return None
        for r in scope.references:
            b = r.binding
            if b is not None and b.scope not in inside:
                x = found.get(id(b))
                if x is None:
                    found[id(b)] = (b, [r])
                else:
                    x[1].append(r)
            elif r.resolution == kUnknown:
                unknown = True
    return found, unknown


def _InOrder(bindings, new, scope):
    """bindings (a list in order) with new inserted in order, each given
    scope; None when bindings are out of order."""
    orders = [b.order for b in bindings]
    if any(x > y for x, y in izip(orders, orders[1:])):
        return None
    for b in new:
        b.scope = scope
        at = bisect.bisect_right(orders, b.order)
        bindings.insert(at, b)
        orders.insert(at, b.order)
    return bindings


def _FirstOrder(scope):
    """The order of the first name a scope's subtree binds or reads, or None."""
    for s in _Subtree(scope):
        if s.binding is not None:
            return s.binding.order[0]
        for x in s.bindings + s.references:
            return x.order[0]
    return None


def _ScopeData(scope, base):
    """A scope's subtree as plain data, lines counted from base (the lines of
    the scope itself left out: it stands for the records read into it)."""
    out = []
    for s in _Subtree(scope):
        top = s is scope
        out.append((s.kind, s.name, None if top else s.line - base, s.col,
                    None if top else s.end_line - base, s.in_string,
                    s.uses_locals, sorted(s.flags.items()),
                    [(b.name, b.kind, b.line - base, b.col, b.order[1], b.qualified, b.aliased,
                      b.statement and (b.statement[0] - base, b.statement[1]), b.decorators)
                     for b in s.bindings],
                    [(r.name, r.line - base, r.col, r.order[1], r.annotation, r.string, r.deleting)
                     for r in s.references]))
    return out


def _Selected(code, select, ignore):
    if select and not any(code.startswith(s) for s in select):
        return False
    return not (ignore and any(code.startswith(s) for s in ignore))


def _InClass(scope):
    while scope is not None:
        if scope.kind == 'class':
            return True
        scope = scope.parent
    return False


def _IsOverload(binding):
    return any(d in ('overload', 'typing.overload') for d in binding.decorators)


def _Redefines(new, old):
    if new.kind == kImport and old.kind == kImport and new.qualified and old.qualified:
        if '.' in new.qualified or '.' in old.qualified:
            return new.qualified == old.qualified
    if old.kind == kImport and old.qualified and '.' in old.qualified and \
            new.kind in _kImportKinds:
        return new.qualified == old.qualified
    return True


def _BodyClauses(scope):
    """The clauses of a module's or function's top-level statements (None for
    other scopes)."""
    if scope.kind == 'module':
        return ()
    if scope.kind == 'function' and scope.binding is not None:
        return scope.binding.clauses
    return None


def _Conditional(binding, reference):
    """Whether a del may not have happened before a read: the del is in a
    block the read is not in."""
    return len(binding.clauses) > len(_CommonPrefix(binding.clauses, reference.clauses))


def _CommonPrefix(a, b):
    n = 0
    for x, y in zip(a, b):
        if x != y:
            break
        n += 1
    return a[:n]


def _DifferentForks(a, b):
    """Whether two bindings are in different branches of one if or try statement."""
    n = len(_CommonPrefix(a.clauses, b.clauses))
    if n >= len(a.clauses) or n >= len(b.clauses):
        return False
    (sa, ga), (sb, gb) = a.clauses[n], b.clauses[n]
    return sa == sb and ga != gb


def _AnalyzeBlock(scope, bound, global_, py2):
    """CPython's analysis of one block's names (symtable.c, analyze_block):
    fills scope.scopes and returns the names free in it."""
    scopes = {}
    local = set()
    free = set()
    newglobal, newbound, newfree = set(), set(), set()
    if scope.kind == 'class':
        newglobal |= global_
        if bound is not None:
            newbound |= bound
    for name, flags in scope.flags.items():
        if flags & DEF_GLOBAL:
            scopes[name] = GLOBAL_EXPLICIT
            global_.add(name)
            if bound is not None:
                bound.discard(name)
        elif flags & DEF_NONLOCAL:
            scopes[name] = FREE
            free.add(name)
        elif flags & DEF_BOUND:
            scopes[name] = LOCAL
            local.add(name)
            global_.discard(name)
        elif bound is not None and name in bound:
            scopes[name] = FREE
            free.add(name)
        else:
            scopes[name] = GLOBAL_IMPLICIT
    if scope.kind != 'class':
        if scope.kind != 'module':
            newbound |= local
        if bound is not None:
            newbound |= bound
        newglobal |= global_
    elif not py2:
        newbound.add('__class__')
    for child in scope.children:
        child_free = _AnalyzeBlock(child, set(newbound), set(newglobal), py2)
        newfree |= child_free
    if scope.kind not in ('module', 'class'):
        for name in list(newfree):
            if scopes.get(name) == LOCAL:
                scopes[name] = CELL
                newfree.discard(name)
    elif scope.kind == 'class':
        newfree.discard('__class__')
    for name in newfree:
        if name in scope.flags:
            continue
        if bound is not None and name not in bound:
            continue
        scope.flags[name] = 0
        scopes[name] = FREE
    scope.scopes = scopes
    free |= newfree
    return free


class _Clauses(object):
    """The if/try clauses enclosing each line, from the indentation of the records."""

    def __init__(self, statements):
        self.stack = []          # (indent, statement id, clause group)
        self.last_at = {}        # indent -> (statement id, head, clauses) of the last header
        self.next_id = 0
        self.statements = statements    # statement id -> (head, line, a try's handler names)
        self.current = ()               # the clauses of the stack

    def Enter(self, logical, head):
        indent = logical.fIndent
        stack = self.stack
        if stack and stack[-1][0] >= indent:
            while stack and stack[-1][0] >= indent:
                stack.pop()
            for k in [k for k in self.last_at if k > indent]:
                del self.last_at[k]
            self.current = None
        if head == 'async' and logical.fTokenCount > 1:
            head = _Token(logical, 1)
        if head in _kCompoundHeads:
            if head in _kClauseHeads and indent in self.last_at:
                sid, first, count = self.last_at[indent]
                count += 1
                # A try statement's else runs with its body.
                g = 0 if first == 'try' and head == 'else' else count
                if head == 'except' and first == 'try':
                    names = self.statements[sid][2]
                    for i in range(1, logical.fTokenCount):
                        t = _Token(logical, i)
                        if t in (':', 'as'):
                            break
                        names.add(t)
            else:
                sid, first, count, g = self.next_id, head, 0, 0
                self.next_id += 1
                if head == 'try':
                    self.statements[sid] = ('try', logical.fFirstLine + 1, set())
                elif head in ('if', 'while'):
                    self.statements[sid] = (head, logical.fFirstLine + 1, None)
            self.last_at[indent] = (sid, first, count)
            self.stack.append((indent, sid, g))
            self.current = None
        elif indent in self.last_at:
            del self.last_at[indent]
        # A header's own names (an except clause's target, a body on the same
        # line) are inside its clause.
        if self.current is None:
            self.current = tuple((s, g) for _, s, g in self.stack)
        return self.current


class _Noting(_Clauses):
    """_Clauses that keep (record, its clauses) of each record entered."""

    def __init__(self, statements):
        _Clauses.__init__(self, statements)
        self.entered = []

    def Enter(self, logical, head):
        current = _Clauses.Enter(self, logical, head)
        self.entered.append((logical, current))
        return current


def Resolve(result, stub=None):
    """The Module of a FileAnalysis (pysource.analysis): its scopes, bindings,
    resolved references and diagnostics. stub: whether the file is a stub
    (.pyi); by default from the path. Never raises for what the file holds."""
    path = result.path
    if stub is None:
        stub = bool(path) and str(path).endswith('.pyi')
    version = result.version or '3.8'
    module = Module(path, version, stub)
    if not result.logicals:
        module._Resolve()
        return module
    if version == '2.7':
        from pysource import analysis
        keywords = _kPy2PrintFunctionKeywords if analysis.UsesPrintFunction(result.logicals) \
            else _kPy2Keywords
    else:
        keywords = _kPy3Keywords
    reader = _Reader(module.module, version, keywords, stub)
    scopes = {}
    clauses = _Clauses(module.statements)
    errors = result.errors or [None] * len(result.logicals)
    last_line = _ReadRecords(module, reader, clauses, scopes, result.logicals, errors,
                             0, len(result.logicals), module.module, 1)
    module.module.end_line = last_line
    for scope in reversed(module.Scopes()):
        if scope.parent is not None and scope.end_line > scope.parent.end_line:
            scope.parent.end_line = scope.end_line
    module.all_names = reader.all_names
    module.foreign = reader.foreign
    module.future_annotations = reader.future_annotations
    module._keywords = keywords
    module._next_sid = clauses.next_id
    module._Resolve()
    return module


def _ReadRecords(module, reader, clauses, scopes, logicals, errors, start, end, top, last_line,
                 index_of=None):
    """Reads the records [start, end) into scopes: each record's scope is
    the one its enclosing def or class record opened (scopes, by id of
    the record), else top. index_of: the order a record's names get from its
    index (the index itself by default). Returns the last line seen."""
    decorated = None
    for index in range(start, end):
        logical, error = logicals[index], errors[index]
        kind = logical.fKind
        line_text = NativeStr(logical.fLineText)
        last = logical.fFirstLine + line_text.count('\n') + \
            (0 if line_text.endswith('\n') else 1)
        if last > last_line:
            last_line = last
        parent = logical.fParentScope
        scope = scopes.get(id(parent), top) if parent is not None else top
        order = index if index_of is None else index_of(index)
        if kind == 21 or kind == 22:
            reader.record_index = order
            if '#' in line_text:
                _Comments(module, reader, logical, scope)
            continue
        if last > scope.end_line:
            scope.end_line = last       # the enclosing scopes' ends follow below
        first_text = _Token(logical, 0) if logical.fTokenCount else ''
        reader.record_index = order
        record_scope = None
        if kind in (1, 2):
            name = _Token(logical, 2 if first_text == 'async' else 1) \
                if logical.fTokenCount > 2 else '?'
            line = logical.fFirstLine + 1
            record_scope = Scope('class' if kind == 1 else 'function', name, line, 1, scope)
            record_scope.end_line = last
            record_scope.decorated_line = decorated[0] if decorated else line
            scopes[id(logical)] = record_scope
            record_scope.record = logical
            module._headers[id(logical)] = (logical, record_scope)
        if first_text == '@':
            if decorated is None:
                decorated = (logical.fFirstLine + 1, [])
            decorated[1].append(''.join(_Token(logical, i)
                                         for i in range(1, logical.fTokenCount)
                                         if _Token(logical, i)[:1] != '#')
                                .split('(')[0])
        head = first_text
        if head == 'case' and reader.matches and reader.IsCase(logical.fIndent):
            head = 'if'     # each case's body runs or not, like an if's
        reader.clauses = clauses.Enter(logical, head)
        if parent is None and index_of is None:
            module._tops[id(logical)] = (logical, order, reader.clauses)
        if error is None:
            try:
                reader.Record(logical, scope, record_scope)
            except (IndexError, KeyError):
                pass    # a line the reader cannot follow contributes what it gave
            _AddRecordedReads(reader, logical, scope)
            if record_scope is not None and record_scope.binding is not None and decorated:
                record_scope.binding.decorators = tuple(decorated[1])
        if error is None:
            if reader.line is not None:
                for line, col, text in reader.line.comments:
                    _Comment(module, reader, text, line, col, scope)
        elif '#' in line_text:
            _Comments(module, reader, logical, None)
        if first_text != '@':
            decorated = None
    return last_line


def _Normalize(name):
    """A Python 3 identifier as the compiler keys it: NFKC-normalized."""
    import unicodedata
    if PY3:     # names are already text (undecodable bytes as lone surrogates)
        return unicodedata.normalize('NFKC', name)
    try:
        return unicodedata.normalize('NFKC', name.decode('utf-8')).encode('utf-8')
    except UnicodeError:
        return name


def _LooksLikeExpression(texts, keywords):
    """False for a string that is prose rather than an expression: two names
    in a row."""
    previous = False
    for t in texts:
        name = _kName.match(t) is not None and t not in keywords
        if name and previous:
            return False
        previous = name
    return True


def _FStringFields(text, start, end, raw=False):
    """[(offset, expression text)] of the replacement fields of an f-string's
    body text[start:end], nested ones in format specs included."""
    out = []
    i = start
    while i < end:
        c = text[i]
        if c == '\\' and not raw:
            if text[i + 1:i + 3] == 'N{':
                close = text.find('}', i)
                i = close + 1 if close > 0 else end
            else:
                i += 2
            continue
        if c == '{':
            if text[i + 1:i + 2] == '{':
                i += 2
                continue
            i = _FStringField(text, i + 1, end, out)
            continue
        i += 1
    return out


def _FStringField(text, i, end, out):
    """Reads one field from just past its '{'; returns the index past its '}'."""
    start = i
    depth = 0
    quote = None
    while i < end:
        c = text[i]
        if quote:
            if text.startswith(quote, i):
                i += len(quote)
                quote = None
                continue
            i += 1
            continue
        if c in '\'"':
            quote = text[i:i + 3] if text[i:i + 3] in ('\'\'\'', '"""') else c
            i += len(quote)
            continue
        if c == '#':  # 3.12 on, a comment to the end of its line
            while i < end and text[i] not in '\r\n':
                i += 1
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth:
                depth -= 1
            elif c == '}':
                break
        elif not depth and (c == '!' and text[i + 1:i + 2] != '=' or c == ':'):
            break
        i += 1
    expr = text[start:i].rstrip()
    if expr.endswith('=') and expr[-2:-1] not in ('=', '!', '<', '>'):
        expr = expr[:-1]
    if expr.strip():
        out.append((start, expr))
    if i < end and text[i] == '!':
        i += 2
    if i < end and text[i] == ':':
        # The format spec: literal text with nested fields.
        i += 1
        while i < end and text[i] != '}':
            if text[i] == '{':
                i = _FStringField(text, i + 1, end, out)
                continue
            i += 1
    return i + 1


def _Comment(module, reader, text, line, col, scope):
    """A comment: `# noqa` silences its line, a type comment reads names."""
    m = _kNoqa.search(text)
    if m:
        codes = m.group('codes')
        module.noqa[line] = None if codes is None else \
            [c.upper() for c in _kCodes.findall(codes)]
    if scope is not None and 'type:' in text:
        m = _kTypeComment.match(text)
        if m:
            body = m.group(1).split('#')[0].strip()
            if body and not body.startswith('ignore'):
                saved = reader.line
                reader.line = _Position(line, col)
                try:
                    reader.ParsedNames(body, 0, scope)
                finally:
                    reader.line = saved


def _Comments(module, reader, logical, scope):
    """Reads the comments of a record the token reading does not see."""
    texts, rows, cols = _TokenTable(logical)
    first = logical.fFirstLine + 1
    for i, text in enumerate(texts):
        if text[:1] == '#':
            _Comment(module, reader, text, first + rows[i], cols[i] + 1, scope)


class _Position(object):
    """Stands for a line whose only token is at (line, col)."""

    def __init__(self, line, col):
        self.pos = _Positions([line], [col])
        self.n = 1
        self.ascii = False
        self.kinds = frozenset()


def _AddRecordedReads(reader, logical, scope):
    """Reads the analyzer recorded that the token reading did not see: names in
    f-strings, placed at the string that holds them."""
    line = reader.line
    text = NativeStr(logical.fLineText)
    if line is None or not ("f'" in text or 'f"' in text or "F'" in text or 'F"' in text) or \
            not _kFString.search(text):
        return
    info = logical.GetDerivedInfo()
    if not info:
        return
    seen = set()
    for s in _ScopesOfLine(scope, reader):
        for r in s.references:
            if r.order[0] == reader.record_index:
                seen.add(r.name)
    for name, value in info[1]:
        name, value = NativeStr(name), NativeStr(value)
        if value != ':g:' or name in seen or '.' in name:
            continue
        seen.add(name)
        for i, t in enumerate(line.texts):
            if t[-1:] in '\'"' and name in t:
                reader.Use(scope, name, i)
                break


def _ScopesOfLine(scope, reader):
    """The statement's scope and the scopes opened on the line being read."""
    first = reader.line.pos[0][0] if reader.line.n else 0
    out = [scope]
    k = 0
    while k < len(out):
        for child in reversed(out[k].children):
            if child.line < first:
                break
            out.append(child)
        k += 1
    return out


# ---- Names of one line with their positions, for the line view

def DefinedName(logical):
    """The name a def or class record binds, or None."""
    if logical.fKind not in (1, 2) or logical.fTokenCount < 2:
        return None
    at = 2 if logical.GetTokenString(0) == b'async' else 1
    name = logical.GetTokenString(at) if at < logical.fTokenCount else b''
    return name if _kNameBytes.match(name) else None


def LineNames(logical, names, reads):
    """(defines, defines_at, reads_at) of one analyzed record: the names it
    defines with the def or class name first, and the (line, column) of each
    defined and each read name (1-based; None when not found).

    Found in the record's tokens natively: a defined name is at its first occurrence that
    does not follow a dot, a read name (dotted or not) at its first such
    occurrence that no defined name took, or at the f-string that holds it.
    """
    defined = DefinedName(logical)
    defines = ([defined] if defined is not None and defined not in names else []) + list(names)
    if not defines and not reads:
        return defines, [], []
    defines_at, reads_at = _fastaccess.LineNameColumns(logical, defines, reads)
    return defines, defines_at, reads_at
