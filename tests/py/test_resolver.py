"""The resolver: scopes, bindings, references and diagnostics across lines.
CPython's symtable judges the scopes; pyflakes3 is the peer for undefined names
and unused imports."""

import collections
import json
import os
import random
import re
import subprocess
import tempfile
import unittest

from tests.py import support

from pysource import _fastaccess as fa
from pysource import analysis, cli, resolver


def Resolve(source, version='3.8', path=None):
    return resolver.Resolve(analysis.AnalyzeText(source, version, path))


# ---- symtable as the judge

# Prints, for each source of a JSON list, every scope as [type, name, lineno,
# {params, locals, gexp, gimp, free, cell}] (sorted name lists), in one
# interpreter of the version judged (or this one for 2.7).
kSymtableOracle = r'''
import json, sys, symtable, _symtable
def Summary(t, out):
    d = dict((k, []) for k in ('params', 'locals', 'gexp', 'gimp', 'free', 'cell'))
    for name, flags in t._table.symbols.items():
        scope = (flags >> _symtable.SCOPE_OFF) & _symtable.SCOPE_MASK
        if flags & _symtable.DEF_PARAM: d['params'].append(name)
        if scope in (_symtable.LOCAL, _symtable.CELL): d['locals'].append(name)
        if scope == _symtable.CELL: d['cell'].append(name)
        if scope == _symtable.GLOBAL_EXPLICIT: d['gexp'].append(name)
        if scope == _symtable.GLOBAL_IMPLICIT: d['gimp'].append(name)
        if scope == _symtable.FREE: d['free'].append(name)
    out.append([t.get_type(), t.get_name(), t.get_lineno(),
                dict((k, sorted(v)) for k, v in d.items())])
    for child in t.get_children():
        Summary(child, out)
def Table(source, name):
    try:
        if sys.version_info[0] == 3:
            source = source.encode('latin-1').decode('utf-8')
        table = symtable.symtable(source, name, 'exec')
    except Exception:
        return None
    out = []
    Summary(table, out)
    return out
def Main(items):
    results = []
    for item in items:
        if item.get('path'):
            with open(item['path'], 'rb') as f:
                source = f.read()
            if sys.version_info[0] == 3:
                source = source.decode('latin-1')
        else:
            source = item['source']
        results.append(Table(source, item.get('path') or '<case>'))
    return results
if __name__ == '__main__':
    sys.stdout.write(json.dumps(Main(json.loads(sys.stdin.read()))))
'''


def SymtableOracle(version, items):
    """symtable's scopes of each item ({'path'} or {'source'} as latin-1 text), or None."""
    if version == '2.7' and not support.kPy3:
        namespace = {'__name__': 'oracle'}
        exec(compile(kSymtableOracle, 'oracle', 'exec'), namespace)
        return json.loads(json.dumps(namespace['Main'](items)))
    return support.OracleJson(version, kSymtableOracle, items)


kOracleKinds = {'module': 'module', 'class': 'class', 'function': 'function',
                'lambda': 'function', 'comprehension': 'function',
                'annotation': 'type parameters', 'alias': 'type alias'}
# From 3.12 symtable calls a bound's or default's scope a type variable's, and
# has hidden names of the compiler's in type parameter scopes (left out). It
# inlines comprehensions, which the resolver does not model: the 3.13 cases hold none.
kTheirKinds = {'type variable': 'type alias'}
kHiddenNames = re.compile(r'^(\.type_params|\.generic_base|\.defaults|\.kwdefaults|'
                          r'__type_params__|__classdict__)$')


def Numbers(version):
    return tuple(int(x) for x in version.split('.'))


def SummaryKey(summary):
    """A scope summary as a hashable key, its names as the interpreter's str."""
    return tuple(sorted((k, tuple(sorted(support.s(n) for n in v))) for k, v in summary.items()))


def OurScopes(module, version):
    """Our scopes as symtable summarizes them: a Counter of (type, name, lineno,
    summary) and the keys of the scopes opened inside f-strings."""
    ours, loose = collections.Counter(), collections.Counter()
    for scope in module.Scopes():
        symbols = module.Symbols(scope)
        summary = {'params': symbols['parameters'], 'locals': symbols['locals'],
                   'gexp': symbols['globals_explicit'], 'gimp': symbols['globals_implicit'],
                   'free': symbols['free'], 'cell': symbols['cell']}
        # symtable numbers the module 0, and under 2.7 every comprehension 0
        # too; before 3.8 a decorated def or class starts at its first decorator.
        if scope.kind == 'module' or version == '2.7' and scope.kind == 'comprehension':
            line = 0
        elif Numbers(version) >= (3, 8):
            line = scope.line
        else:
            line = scope.decorated_line
        key = (kOracleKinds[scope.kind], scope.name, line, SummaryKey(summary))
        ours[key] += 1
        if scope.in_string:
            loose[key] += 1
    return ours, loose


def TheirScopes(table, version):
    theirs = collections.Counter()
    for kind, name, line, summary in table:
        if version == '2.7':
            # 2.7 keeps a list comprehension's result in a hidden local "_[1]".
            summary = dict((k, [n for n in v if not n.startswith('_[')])
                           for k, v in summary.items())
        if Numbers(version) >= (3, 12):
            kind = kTheirKinds.get(kind, kind)
            summary = dict((k, [n for n in v if not kHiddenNames.match(n)])
                           for k, v in summary.items())
        theirs[(kind, support.s(name), line, SummaryKey(summary))] += 1
    return theirs


def ScopeDifferences(module, table, version):
    """(ours only, theirs only) scope summaries. A comprehension or lambda in an
    f-string's field is matched whatever its line: 3.8 numbers it from the
    first string of the concatenation."""
    ours, loose = OurScopes(module, version)
    theirs = TheirScopes(table, version)
    mine, their = ours - theirs, theirs - ours
    for key in list(mine.elements()):
        if not loose[key]:
            continue
        for other in their:
            if their[other] and (other[0], other[1], other[3]) == (key[0], key[1], key[3]):
                their[other] -= 1
                mine[key] -= 1
                loose[key] -= 1
                break
    return tuple(dict((k, v) for k, v in c.items() if v > 0) for c in (mine, their))


# Each source is judged by symtable: every scope's parameters, locals,
# globals, free and cell names. Versions: 3.8 unless given.
kScopeCases = [
    ('walrus in comprehensions',
     b'def f(d):\n    [(y := k) for k in d]\n    return y\n[(g := 1) for _ in ()]\n'
     b'def h():\n    global G\n    [G := i for i in ()]\n'),
    ('del, augmented and annotated targets',
     b'def f(o):\n    del o.x, o[i]\n    n += 1\n    o.y += 2\n    q: int\n    (r): int\n'
     b'    (s): int = 1\n    o[t]: int\n    [u][0]: v\n    del w\n'),
    ('f-strings',
     b'def f(items, width):\n    return f"{[i for i in items]!r:{width}} {width=}" f\'{{x}}\'\n'),
    ('one-line bodies, semicolons and keyword arguments',
     b'def f(a): return a + b\nclass K(Base, metaclass=M): x = y; z = x\n'
     b'def g(): x = 1; h = (i for i in range(x)); x = 2\n'),
    ('targets of for, with, except, starred and nested',
     b'def f(s):\n    for a, (b, *c) in s: pass\n    with open(a) as d, d.x() as (e, g): pass\n'
     b'    try: pass\n    except E as h: pass\n    (1).y = 2\n    "s".z = 3\n'),
    ('NFKC-normalized names',
     u'def f():\n    \U0001d518nicode = 1\n    \xb5 = 2\n    return \u03bc\n'.encode('utf-8')),
    ('type parameters: bounds, defaults and bases in their scopes, free in bodies', '3.13',
     b'class Box[T: int, *Ts, **P](Base[T]):\n    def get(self, f: P) -> T: return f(T)\n'
     b'def first[T = str](items: list[T], d=z) -> T:\n    return items[0], T\n'),
    ('type aliases', '3.13', b'type Alias[K] = dict[K, V]\ntype B = int\n'
     b'def f():\n    type L = list[L]\n    return L\n'),
    ('match statements bind captures, not _ or class keywords', '3.13',
     b'def f(cmd):\n    match cmd:\n        case {"a": act, **rest} if act:\n            pass\n'
     b'        case Point(x=0, y=yy) | [yy, *_]:\n            pass\n'
     b'        case mod.K() as s: pass\n    match = case = 1\n'),
    ('Python 2: tuple parameters, list comprehensions, empty slice steps', '2.7',
     b'def f(a, (b, (c, d)), (e)):\n    [x for x in a]\n    y = a[1:2:]\n    print x, None\n'
     b'lambda (p, q): p\n'),
]


# ---- what reads resolve to

# (title, version, source, (line, col) of a read, resolution, line of the binding or None)
kResolutionCases = [
    ('class comprehension skips the class', '3.8',
     b'class C:\n    y = 1\n    z = [y for _ in ()]\n', (3, 10), 'undefined', None),
    ('first iterable sees the class', '3.8', b'class C:\n    y = ()\n    z = [1 for _ in y]\n',
     (3, 21), 'binding', 2),
    ('a read before the module binds is undefined', '3.8', b'print(x)\nx = 1\n', (1, 7),
     'binding', 2),
    ('global redirects to the module', '3.8',
     b'x = 0\ndef f():\n    global x\n    x = 1\n    return x\n', (5, 12), 'binding', 1),
    ('names a function makes global', '3.8',
     b'def f():\n    global y\n    y = 1\ndef g(): return y\n', (4, 17), 'binding', 3),
    ('del unbinds', '3.8', b'x = 1\ndel x\nprint(x)\n', (3, 7), 'undefined', None),
    ('conditional del does not', '3.8', b'x = 1\nif c:\n    del x\nprint(x)\n', (4, 7),
     'binding', 1),
    ('builtins of 2.7', '2.7', b'xrange(unicode)\n', (1, 8), 'builtin', None),
    ('not a builtin of 3.8', '3.8', b'xrange(unicode)\n', (1, 8), 'undefined', None),
    ('__module__ and __qualname__ in a class', '3.8', b'class C:\n    n = __qualname__\n',
     (2, 9), 'builtin', None),
    ('__class__ in a method', '3.8', b'class C:\n    def m(self): return __class__\n', (2, 25),
     'builtin', None),
    ('walrus binds in the function', '3.8', b'def f(d):\n    [(y := k) for k in d]\n    return y\n',
     (3, 12), 'binding', 2),
    ('string annotations are forward references', '3.8',
     b'def f(a: "B"): pass\nclass B: pass\n', (1, 10), 'binding', 2),
    ('type comments read names', '3.8',
     b'from typing import List\ndef f(a):\n    # type: (List[int]) -> None\n    pass\n',
     (3, 5), 'binding', 1),
    ('f-string fields', '3.8', b'n = 1\ns = f"{n:>{n}}"\n', (2, 8), 'binding', 1),
    ("3.12's fields reuse the quote", '3.13', b"n = 1\ns = f'{', '.join(n)}'\n", (2, 18), 'binding', 1),
    ("3.12's fields hold comments", '3.13', b"n = 1\ns = f'''{ # it's\nn}{n}'''\n", (3, 4), 'binding', 1),
    ('type parameter in a def body', '3.13', b'def f[T](x: T):\n    return T\n', (2, 12),
     'binding', 1),
    ('class type parameter in a method', '3.13', b'class C[T]:\n    def m(self) -> T: return T\n',
     (2, 30), 'binding', 1),
    ('defaults are read outside the type parameters', '3.13', b'def f[T](x=T): pass\n', (1, 12),
     'undefined', None),
    ('a type parameter list is not before 3.12', '3.11', b'T = 1\nprint(T)\n', (2, 7),
     'binding', 1),
    ('an alias value reads later names', '3.13', b'type A = B\nB = int\n', (1, 10), 'binding', 2),
    ('an alias binds its name', '3.13', b'type A[K] = K\nprint(A)\n', (2, 7), 'binding', 1),
    ('a capture binds', '3.13', b'match p:\n    case [x]: print(x)\n', (2, 21), 'binding', 2),
    ('a value pattern is read', '3.13', b'import m\nmatch p:\n    case m.K: pass\n', (3, 10),
     'binding', 1),
    ('a guard reads the capture', '3.13', b'match p:\n    case {"k": v} if v:\n        pass\n',
     (2, 22), 'binding', 2),
    ('match and case are names elsewhere', '3.13', b'match = 1\nmatch(case)\n', (2, 1),
     'binding', 1),
    ('except* binds', '3.13', b'try: pass\nexcept* E as g: print(g)\n', (2, 23), 'binding', 2),
    ('parenthesized with-items', '3.13', b'with (open(a) as f, open(b) as g): print(f, g)\n',
     (1, 45), 'binding', 1),
    ('relaxed decorators', '3.13', b'b = []\n@b[0].connect\ndef f(): pass\n', (2, 2),
     'binding', 1),
    ('starred for iterables', '3.13', b'a = ()\nfor x in *a, *a: print(x)\n', (2, 11),
     'binding', 1),
    ('walrus in a subscript and a set', '3.13', b'a[y := 1], {z := 2}\nprint(y, z)\n', (2, 10),
     'binding', 1),
    ('aiter is a 3.10 builtin', '3.10', b'aiter(x)\n', (1, 1), 'builtin', None),
    ('but not a 3.9 one', '3.9', b'aiter(x)\n', (1, 1), 'undefined', None),
    ('ExceptionGroup is a 3.11 builtin', '3.11', b'ExceptionGroup\n', (1, 1), 'builtin', None),
    ('PythonFinalizationError is a 3.13 builtin', '3.13', b'PythonFinalizationError\n',
     (1, 1), 'builtin', None),
]


class ResolutionTest(unittest.TestCase):

    def testReadsResolve(self):
        for title, version, source, (line, col), resolution, bound_line in kResolutionCases:
            refs = Resolve(source, version).References()
            found = [(r.resolution, r.binding.line if r.binding else None)
                     for r in refs if (r.line, r.col) == (line, col)]
            self.assertEqual(found[:1], [(resolution, bound_line)], title)

    def testBindingKindsAndPositions(self):
        module = Resolve(b'import os.path, sys as s\nfrom a import b as c, d\nfrom m import *\n'
                         b'x, *y = z = w\nx += 1\nv: int\nu: int = 1\n'
                         b'def f(p, *q, k=1, **r):\n    global g\n    del p\n    (t := 1)\n'
                         b'class K: pass\nfor i in j: pass\nwith a as h: pass\n'
                         b'try: pass\nexcept E as e: pass\n[n for n in ()]\n')
        got = [(b.kind, b.name, b.line, b.col) for s in module.Scopes() for b in s.bindings]
        self.assertEqual(got, [
            ('import', 'os', 1, 8), ('import', 's', 1, 24), ('from-import', 'c', 2, 20),
            ('from-import', 'd', 2, 23), ('star-import', '*', 3, 15), ('unpacking', 'x', 4, 1),
            ('unpacking', 'y', 4, 5), ('assignment', 'z', 4, 9), ('augmented', 'x', 5, 1),
            ('annotation-only', 'v', 6, 1), ('annotated', 'u', 7, 1), ('def', 'f', 8, 5),
            ('class', 'K', 12, 7), ('for', 'i', 13, 5), ('with', 'h', 14, 11),
            ('except', 'e', 16, 13),
            ('parameter', 'p', 8, 7), ('parameter', 'q', 8, 11), ('parameter', 'k', 8, 14),
            ('parameter', 'r', 8, 21), ('global', 'g', 9, 12), ('del', 'p', 10, 9),
            ('walrus', 't', 11, 6), ('comprehension', 'n', 17, 8)])

    def testDefinitionsReferencesOutlineBindings(self):
        source = (b'import os\n\nclass A(object):\n    size = 1\n\n    def grow(self, by):\n'
                  b'        total = self.size + by\n        return os.sep, total\n\n'
                  b'    @property\n    def twice(self):\n        return [x * 2 for x in (1,)]\n\n'
                  b'def use(a):\n    return A().grow(a)\n')
        module = Resolve(source)
        total = module.DefinitionsAt(8, 24)
        self.assertEqual([(b.kind, b.name, b.line, b.col) for b in total],
                         [('assignment', 'total', 7, 9)])
        self.assertEqual([(r.line, r.col) for r in module.ReferencesOf(total[0])], [(8, 24)])
        self.assertEqual(module.DefinitionsAt(7, 9), total)      # a binding is its own
        self.assertEqual([(b.name, b.line) for b in module.DefinitionsAt(15, 12)], [('A', 3)])
        self.assertEqual([(b.name, b.line) for b in module.DefinitionsAt(8, 16)], [('os', 1)])
        self.assertEqual(module.DefinitionsAt(8, 19), [])         # an attribute: no name
        self.assertEqual(module.DefinitionsAt(2, 1), [])
        self.assertEqual(module.Outline(), [
            ('class', 'A', 3, 12, [('def', 'grow', 6, 8, []), ('def', 'twice', 11, 12, [])]),
            ('def', 'use', 14, 15, [])])
        grow = [s for s in module.Scopes() if s.name == 'grow'][0]
        self.assertEqual([(b.kind, b.name) for b in module.Bindings(grow)],
                         [('parameter', 'self'), ('parameter', 'by'), ('assignment', 'total')])
        self.assertEqual(module.ScopeAt(12).name, 'twice')
        self.assertEqual(module.ScopeAt(10).name, 'twice')       # its decorator
        self.assertEqual(module.ScopeAt(1).kind, 'module')
        self.assertEqual(module.Symbols(grow)['locals'], set(['self', 'by', 'total']))


# ---- diagnostics

# (title, version, path, source, [(line, col, code)])
kDiagnosticCases = [
    ('__all__ entries are uses; unknown ones are reported', '3.8', None,
     b'import os\n__all__ = ["os", "gone"]\n', [(2, 18, 'F822')]),
    ('try/except ImportError alternatives', '3.8', None,
     b'try:\n    import json\nexcept ImportError:\n    json = None\nprint(json)\n', []),
    ('redefinition of an unused import and def', '3.8', None,
     b'import os\nimport os\ndef f(): pass\ndef f(): pass\nos, f\n',
     [(2, 8, 'F811'), (4, 5, 'F811')]),
    ('overloads are not redefinitions', '3.8', None,
     b'from typing import overload\n@overload\ndef f(a: int): ...\ndef f(a): return a\n', []),
    ("3.12's nested f-string fields reuse their quote", '3.13', None,
     b"n = {}\nprint(f'{f'{n['k']}' + 'x'} {n # it's\n}')\n", []),
    ('unused locals and exception names, not unpacked values', '3.8', None,
     b'def f():\n    a = 1\n    b, c = 1, 2\n    try: pass\n    except E as e: pass\n'
     b'    g, h = f()\n',
     [(2, 5, 'F841'), (3, 5, 'F841'), (3, 8, 'F841'), (5, 12, 'F821'), (5, 17, 'F841')]),
    ('locals() uses every local', '3.8', None, b'def f():\n    a = 1\n    return locals()\n', []),
    ('star imports', '3.8', None, b'from m import *\nprint(x)\n',
     [(1, 1, 'F403'), (2, 7, 'F405')]),
    ('forward references with the annotations future', '3.8', None,
     b'from __future__ import annotations\ndef f(a: B) -> B: pass\nclass B: pass\n', []),
    ('forward references without it', '3.8', None,
     b'def f(a: B): pass\nclass B: pass\n', [(1, 10, 'F821')]),
    ('imports only in string annotations under TYPE_CHECKING', '3.8', None,
     b'from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from m import T\n'
     b'def f(a: "T") -> "List[T]": pass\n', [(4, 18, 'F821')]),
    ('a conditional def after use', '3.8', None, b'f()\nif x:\n    def f(): pass\n',
     [(1, 1, 'F821'), (2, 4, 'F821')]),
    ('stubs re-export their imports', '3.8', 'm.pyi', b'import os\nfrom a import b\n', []),
    ('noqa', '3.8', None, b'import os  # noqa\nimport re  # noqa: F401\nimport io  # noqa: F811\n',
     [(3, 1, 'F401')]),
    ('Python 2 builtins and print statement', '2.7', None,
     b'print unicode(xrange(3)), nope\n', [(1, 27, 'F821')]),
    ('type parameters, aliases, match statements, except*', '3.13', None,
     b'from typing import Callable\ndef first[T](items: list[T]) -> T:\n    return items[0]\n'
     b'class Box[T: int, *Ts, **P]:\n    def get(self, f: Callable[P, T]) -> T:\n'
     b'        return f()\ntype Alias[K] = dict[K, int]\ndef handle(command):\n'
     b'    match command:\n        case {"action": act, **rest}:\n            return act, rest\n'
     b'        case Point(x=0, y=yy) | [yy, *_]:\n            return yy\n'
     b'        case str() as s if s:\n            return s\n    try:\n        pass\n'
     b'    except* ValueError as eg:\n        return eg\n', [(12, 14, 'F821')]),
    ('a del in a case body is conditional', '3.13', None,
     b'x = 1\nmatch x:\n    case 1:\n        del x\n    case _:\n        pass\nprint(x)\n', []),
    ('a del of an unbound name: reported unless in an if or while block', '3.8', None,
     b'if c:\n    del a\nwhile c:\n    del b\ntry:\n    del d\nexcept E:\n    pass\ndel e\n',
     [(1, 4, 'F821'), (3, 7, 'F821'), (6, 9, 'F821'), (7, 8, 'F821'), (9, 5, 'F821')]),
    ('a nested function reads a name its function deletes', '3.8', None,
     b'def f():\n    s = 1\n    def g():\n        return s\n    del s\n    return g\n', [(4, 16, 'F821')]),
    ('a name a function declares global is known at the top level too', '3.8', None,
     b'def setup():\n    global qt\n    import qt\nsetup()\nqt.run()\nother.run()\n', [(6, 1, 'F821')]),
    ('syntax errors contribute nothing', '3.8', None,
     b'import os\ndef f(:\n    pass\nprint(y)\n', [(1, 1, 'F401'), (4, 7, 'F821')]),
]


class DiagnosticTest(unittest.TestCase):

    def testCases(self):
        for title, version, path, source, expected in kDiagnosticCases:
            found = Resolve(source, version, path).Diagnostics()
            self.assertEqual([d[:3] for d in found], expected, (title, found))

    def testSelectIgnoreAndMessages(self):
        module = Resolve(b'import os.path\nfrom a import b as c\nprint(x)\n')
        self.assertEqual(module.Diagnostics(select=['F4']), [
            (1, 1, 'F401', "'os.path' imported but unused"),
            (2, 1, 'F401', "'a.b as c' imported but unused")])
        self.assertEqual(module.Diagnostics(ignore=['F401']),
                         [(3, 7, 'F821', "undefined name 'x'")])

    def testBadInputNeverRaises(self):
        # Every prefix of a file cut at random bytes, and lines shuffled.
        text = support.ReadBytes(os.path.join(support.StdlibDir('2.7'), 'inspect.py'))
        rnd = random.Random(7)
        lines = text.splitlines(True)[:300]
        for _ in range(12 if support.kQuick else 40):
            cut = rnd.randrange(len(text))
            for source in (text[:cut], b''.join(rnd.sample(lines, 60))):
                for version in ('2.7', '3.8'):
                    module = Resolve(source, version)
                    module.Diagnostics()
                    module.Outline()


class LineViewTest(unittest.TestCase):

    def testDefClassNamesAndColumns(self):
        result = analysis.AnalyzeText(b'class K(B): pass\ndef f(a):\n    x = x + a.b\n'
                                      b'async def g(): pass\n', '3.8', b'p.py')
        views = result.Lines()
        self.assertEqual([(v['defines'], v['defines_at']) for v in views],
                         [([b'K'], [(1, 7)]), ([b'f'], [(2, 5)]), ([b'x'], [(3, 5)]),
                          ([b'g'], [(4, 11)])])
        lines = cli.Report(result, cli.Options('3.8', 'jsonl', False))[0].splitlines()
        self.assertEqual([json.loads(l)['defines_at'] for l in lines], [[[1, 7]], [[2, 5]],
                                                                         [[3, 5]], [[4, 11]]])
        text = cli.Report(result, cli.Options('3.8', 'text', False))[0]
        self.assertIn(b'[def] def f(a):\n    defines: f\n    args: a\n', text)

    def testCheckOutput(self):
        result = analysis.AnalyzeText(b'import os\nx = (\n', '3.8', b'p.py')
        out = cli.Report(result, cli.Options('3.8', 'text', False, check=True))
        self.assertEqual(out[0], b"p.py:1:1: F401 'os' imported but unused\n"
                         b"p.py:2:6: unexpected EOF while parsing\n")
        self.assertEqual(out[-1], 1)
        doc = json.loads(cli.Report(result, cli.Options('3.8', 'json', False, check=True,
                                                        ignore=['F4']))[0])
        self.assertEqual(doc['diagnostics'], [])


class TokenTableTest(unittest.TestCase):
    """The native token tables the resolver reads records through, judged by
    the records' (text, (row, col)) view."""

    kSources = [
        b'x = 1\n',
        b'def f(a, (b, c)=d):  # note\n',
        b'y = [1,\n     2] + {3: (4)}\n',
        b'z = f(a)) + (b\n',           # a stray close, an open one left
        b'w = x \\\n    + 1  # after\n',
        b'\xc3\xa9 = "\xc3\xa9"\n',
        b'# only a comment\n',
        b'',
    ]

    def testTablesFollowTheTokens(self):
        for source, L in [(source, logical) for source in self.kSources
                          for logical in analysis.AnalyzeText(source, '2.7', b'p.py').logicals]:
            first = L.fFirstLine + 1
            texts, rows, cols = fa.GetLogicalTokenTable(L)
            self.assertEqual(list(zip(texts, zip(rows, cols))), list(L.fTokens), source)
            kept = [(t, (first + r, c + 1)) for t, (r, c) in L.fTokens
                    if t[:1] != b'#' and t != b'\\']
            texts, lines, cols, comments, match, ascii = fa.GetLogicalLineTable(L)
            self.assertEqual(list(zip(texts, zip(lines, cols))), kept, source)
            self.assertEqual(comments, [(first + r, c + 1, t) for t, (r, c) in L.fTokens
                                        if t[:1] == b'#'], source)
            self.assertEqual(ascii, max(bytearray(L.fLineText or b' ')) < 0x80, source)
            stack, expected = [], {}
            for i, t in enumerate(texts):
                if t in (b'(', b'[', b'{'):
                    stack.append(i)
                elif t in (b')', b']', b'}') and stack:
                    expected[stack.pop()] = i
            expected.update((i, len(texts)) for i in stack)
            self.assertEqual(match, expected, source)

    def testNameColumns(self):
        cases = [
            # source, defines, reads, defines_at, reads_at
            (b'x = x + a.b\n', [b'x'], [b'x', b'a', b'a.b'], [(1, 1)], [(1, 5), (1, 9), (1, 9)]),
            (b'a.x = x\n', [b'x'], [b'x'], [(1, 7)], [(1, 7)]),       # not after a dot
            (b'y = a.b.c + a.b.d\n', [], [b'a.b.d', b'a.b.e'], [], [(1, 13), None]),
            (b'z = f"{q}" + \'q\'\n', [b'z'], [b'q', b'w'], [(1, 1)], [(1, 5), None]),
            (b'u = (1,\n     v)  # v\n', [b'u', b'u'], [b'v'], [(1, 1), (1, 1)], [(2, 6)]),
        ]
        for source, defines, reads, defines_at, reads_at in cases:
            L = analysis.AnalyzeText(source, '3.8', b'p.py').logicals[0]
            self.assertEqual(fa.LineNameColumns(L, defines, reads), (defines_at, reads_at),
                             source)
            self.assertEqual(fa.LineNameColumns(L, tuple(defines), iter(reads)),
                             (defines_at, reads_at), source)

    def testBadArguments(self):
        for call in (fa.GetLogicalTokenTable, fa.GetLogicalLineTable,
                     lambda L: fa.LineNameColumns(L, [], [])):
            for bad in (None, [], b'x = 1'):
                self.assertRaisesRegex(TypeError, 'Argument must be a logical', call, bad)
        L = analysis.AnalyzeText(b'x = f(y)  # c\n', '3.8', b'p.py').logicals[0]
        for defines, reads, error in [(None, [], 'sequence of bytes'), ([b'x'], [1], 'bytes'),
                                      ([u'x'], [], 'bytes'), ([], b'y', 'bytes')]:
            self.assertRaisesRegex(TypeError, error, fa.LineNameColumns, L, defines, reads)


# ---- the corpus judges

def CheckDefinitions(test, module):
    """Every read that resolves lands, through the position query, on a binding
    of its name in the scope symtable gives it; each binding's references
    are the reads resolved to it."""
    for scope in module.Scopes():
        symbols = module.Symbols(scope)
        for r in scope.references:
            if r.binding is None or r.string:
                continue
            b = r.binding
            test.assertEqual(b.name, r.name, r)
            test.assertIn(r, b.references)
            if not r.early and module.DefinitionsAt(r.line, r.col) != [b]:
                test.assertEqual(module.NameAt(r.line, r.col).name, r.name, r)
            name = scope.Mangle(r.name) if r.name[:2] == '__' else r.name
            if name in symbols['locals']:
                # A class (or module) level read before the name is bound there
                # falls through to the enclosing scopes, as the interpreter's
                # name lookup does.
                if b.scope is not scope and b.scope not in module.foreign.get(r.name, ()):
                    test.assertIn(scope.kind, ('class', 'module'), r)
            elif name in symbols['free']:
                owner = b.scope
                test.assertTrue(owner.kind in ('function', 'lambda', 'comprehension')
                                and owner is not scope, r)
            elif name in symbols['globals_explicit'] or name in symbols['globals_implicit']:
                test.assertTrue(b.scope is module.module or
                                b in module.foreign.get(r.name, ()), r)
        for b in scope.bindings:
            for r in b.references:
                test.assertIs(r.binding, b)


class SymtableTest(unittest.TestCase):
    """Every scope of kScopeCases and of every file of the standard library, as symtable
    sees it (the differences allowed are ScopeDifferences'): 0 disagreements."""

    def testEachScopeAsSymtableSeesIt(self):
        by_version = collections.defaultdict(list)
        for case in kScopeCases:
            title, version, source = case if len(case) == 3 else (case[0], '3.8', case[1])
            by_version[version].append((title, source))
        for version, cases in sorted(by_version.items()):
            tables = SymtableOracle(version, [{'source': s.decode('latin-1')} for _, s in cases])
            if tables is None:
                continue
            for (title, source), table in zip(cases, tables):
                self.assertIsNotNone(table, title)
                module = Resolve(source, version)
                self.assertEqual(ScopeDifferences(module, table, version), ({}, {}), title)

    def Check(self, version):
        files = support.CorpusOrSkip(self, version)
        tables = SymtableOracle(version, [{'path': p} for p in files])
        bad, scopes = [], 0
        for path, table in zip(files, tables):
            result = analysis.AnalyzeFile(path, version)
            if table is None or result.status != analysis.kOk:
                continue
            module = resolver.Resolve(result)
            scopes += len(table)
            differences = ScopeDifferences(module, table, version)
            if differences != ({}, {}):
                bad.append((path, differences))
            if version == '3.8':
                CheckDefinitions(self, module)
        self.assertEqual(bad, [], '%d of %d files differ' % (len(bad), len(files)))
        self.assertGreater(scopes, len(files))

    def test38(self):
        self.Check('3.8')

    def test27(self):
        self.Check('2.7')


# Debian's dist-packages on the machine image, not the suite's own installs
# (which would move the sample from machine to machine).
kPeerPackages = ('OpenSSL', '_distutils_hack', '_yaml', 'apt', 'aptsources', 'argcomplete', 'blinker',
                 'crcmod', 'cryptography', 'dbus', 'distro', 'gi', 'httplib2', 'jwt', 'lazr', 'oauthlib',
                 'pip', 'pkg_resources', 'pyflakes', 'pygments', 'pygtkcompat', 'pyparsing', 'setuptools',
                 'six.py', 'softwareproperties', 'toml', 'wadllib', 'wheel', 'xmltodict.py', 'yaml', 'yq')


def PeerFiles():
    """The .py files of the 3.11 standard library and of kPeerPackages in Debian's
    dist-packages, sampled like the standard-library corpora of the versions not
    read whole."""
    roots = ['/usr/lib/python3.11'] + [os.path.join('/usr/lib/python3/dist-packages', p)
                                       for p in kPeerPackages]
    found = analysis.IterSourcePaths([r for r in roots if os.path.exists(r)])
    files = sorted(path for path, _, _ in found
                   if path.endswith('.py') and '/site-packages/' not in path)
    limit = os.environ.get('TREELENS_CORPUS_LIMIT') or (150 if support.kSanitized else 3 * support.kSampledFiles)
    if limit and len(files) > int(limit):
        files = sorted(random.Random(1234).sample(files, int(limit)))
    return files


kPeerMessage = re.compile(r"(.+?):(\d+):\d+:? (?:undefined name '(.+)'|'(.+)' imported but unused)$")

# The classes of disagreement with pyflakes3 on F821 and F401, each with a real line.
kPeerDisagreements = [
    # datetime.py:2619, try: from _datetime import * / ... / else: del (_DAYNAMES, ...):
    # pyflakes takes the del in the else clause as unconditional.
    ('star import used only through a conditional del',
     lambda code, name: code == 'F401' and name.endswith('.*')),
    # concurrent/futures/process.py:52, import multiprocessing as mp / import
    # multiprocessing.connection: pyflakes counts the alias's use (the resolver now agrees).
    ('submodule import beside an alias of its package',
     lambda code, name: code == 'F401' and '.' in name and ' as ' not in name),
]


class PeerCorpusTest(unittest.TestCase):
    """Undefined names and unused imports beside pyflakes3's on 2061 files of
    /usr/lib/python3.11 and dist-packages read as 3.13 (a sample in the suite).
    In full: 1017 reports of theirs, 1018 of ours, 1017 shared."""

    def testUndefinedNamesAndUnusedImportsAgreeWithPyflakes(self):
        if not os.path.exists('/usr/bin/pyflakes3'):
            self.skipTest('pyflakes3 is not installed')
        files = PeerFiles()
        # pyflakes reads the files while the analyzer does (its output to files: a pipe
        # it fills would stop it until the analysis is done).
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        proc = subprocess.Popen(['/usr/bin/pyflakes3'] + files, stdout=out, stderr=err)
        ours, analyzed = set(), set()
        for path in files:
            result = analysis.AnalyzeFile(path)
            if result.status != analysis.kOk:
                continue            # a file the analyzer cannot read
            analyzed.add(path)
            for line, _, code, message in resolver.Resolve(result).Diagnostics(
                    select=['F821', 'F401'], noqa=False):
                ours.add((path, line, code, re.search(r"'(.+?)'", message).group(1)))
        proc.wait()
        for f in (out, err):
            f.seek(0)
        out, err = support.s(out.read()), support.s(err.read())
        # Files pyflakes cannot parse (Python 2 sources) are left out.
        unparsed = set(m.group(1) for m in re.finditer(r'(?m)^(/[^:\n]+\.py):', err))
        compared = analyzed - unparsed
        ours = set(d for d in ours if d[0] in compared)
        theirs = set()
        for line in out.splitlines():
            m = kPeerMessage.match(line)
            if m and m.group(1) in compared:
                code = 'F821' if m.group(3) else 'F401'
                theirs.add((m.group(1), int(m.group(2)), code, m.group(3) or m.group(4)))
        both = ours & theirs
        self.assertGreater(len(compared), len(files) // 2)
        if not os.environ.get('TREELENS_CORPUS_LIMIT') and not support.kSanitized:
            # The share is judged on the whole corpus; a sample holds too few
            # reports for it, and is judged by the classes below alone.
            self.assertGreaterEqual(len(both), 0.99 * len(theirs), sorted(theirs - ours)[:20])
            self.assertGreaterEqual(len(both), 0.99 * len(ours), sorted(ours - theirs)[:20])
        unexplained = [d for d in (ours ^ theirs)
                       if not any(rule(d[2], d[3]) for _, rule in kPeerDisagreements)]
        self.assertEqual(unexplained, [])
