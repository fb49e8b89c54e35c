"""The CLogicalLine record, the record operations and the rest of pysource._fastaccess."""

import gc
import logging
import sys
import unittest
import weakref

from tests.py import support
from tests.py.support import Message
from pysource import _fastaccess as fa
from pysource.utils import GetLogicalsFromText


def MakeLogical(tokens=((b'def', (0, 0)), (b'f', (0, 4))), **kw):
    return fa.CLogicalLine(list(tokens), **kw)


class RecordTest(unittest.TestCase):

    def testConstructorAndViews(self):
        toks = [(b'def', (0, 4)), (b'f', (0, 8)), (b'(', (0, 9)), (b')', (0, 10)),
                (b':', (0, 11)), (b'# c', (1, 0))]
        L = fa.CLogicalLine(toks, 2, 7, b'    def f():\n# c\n')
        self.assertIs(fa.LogicalLineType, fa.CLogicalLine)
        self.assertEqual(L.fTokens, tuple(toks))
        self.assertIs(L.fTokens, L.fTokens)
        self.assertEqual((L.fTokenCount, L.fKind, L.fFirstLine, L.fIndent),
                         (6, 2, 7, 4))
        self.assertEqual(L.fLineText, b'    def f():\n# c\n')
        self.assertEqual([fa.GetLogicalTokenType(L, i) for i in range(6)],
                         [1, 1, 7, 8, 11, 202])
        self.assertEqual(L.GetTokenString(1), b'f')
        self.assertEqual((L.fInspected, L.fParentScope, L.fLocalScopeDefined), (False, None, None))
        defaults = fa.CLogicalLine([])
        self.assertEqual((defaults.fTokens, defaults.fKind, defaults.fFirstLine,
                          defaults.fLineText, defaults.fIndent), ((), 0, 0, b'', 0))
        kw = fa.CLogicalLine(tokens=[], kind=1, first_line=3, line_text=b'\tx')
        lists = fa.CLogicalLine(([b'x', [1, 2]],))
        self.assertEqual(lists.fTokens, ((b'x', (1, 2)),))
        self.assertEqual((kw.fKind, kw.fFirstLine, kw.fIndent), (1, 3, 8))
        self.assertEqual(repr(fa.CLogicalLine([(b'x', (0, 0))], 2, 5)),
                         '<pysource._fastaccess.CLogicalLine kind=2 line=5 tokens=1>')

    def testConstructorErrors(self):
        pairs = 'tokens must be a sequence of (text, (row, col)) pairs'
        cases = [
            ((5,), TypeError, pairs),
            (([b'x'],), TypeError, pairs),
            (([(b'x', 1)],), TypeError, pairs),
            (([(b'x', (0,))],), TypeError, pairs),
            (([(u'x', (0, 0))],), TypeError, 'token text must be bytes, not ' + support.kUnicodeName),
            (([(b'x', (0, 2 ** 40))],), OverflowError, 'token position out of range'),
            (([(b'x', (0, 'a'))],), TypeError, 'an integer is required' if sys.version_info[0] == 2
             else "'str' object cannot be interpreted as an integer"),
            (([], 0, 0, u'x'), TypeError, 'CLogicalLine() argument 4 must be %s, not %s'
             % (support.kBytesArgWord, support.kUnicodeName)),
        ]
        for args, exc, message in cases:
            self.assertEqual(Message(self, exc, fa.CLogicalLine, *args), message, repr(args))
        # A failed re-initialisation leaves the record as it was.
        L = MakeLogical()
        with self.assertRaises(TypeError):
            L.__init__([(1, (0, 0))])
        self.assertEqual(L.fTokens, ((b'def', (0, 0)), (b'f', (0, 4))))
        L.__init__([(b'x', (0, 0))])
        self.assertEqual(L.fTokens, ((b'x', (0, 0)),))

    def testPositionConversionThatMutatesTheInput(self):
        toks = []

        class Shrinker(object):
            def __int__(self):
                del toks[:]
                return 3
            __index__ = __int__     # what 3 converts with

        toks.extend([(b'a', (0, Shrinker())), (b'b', (0, 1))])
        L = fa.CLogicalLine(toks)
        self.assertEqual(L.fTokens, ((b'a', (0, 3)), (b'b', (0, 1))))

    def testIndexErrors(self):
        L = MakeLogical()
        for i in (-1, 2, 10 ** 6):
            for call in (lambda: L.GetTokenString(i), lambda: fa.GetLogicalTokenType(L, i)):
                self.assertEqual(Message(self, IndexError, call), 'Index not in range', i)
        with self.assertRaises(IndexError):
            L.GetTokenString(10 ** 30)

    def testWritableFields(self):
        L, P = MakeLogical(), MakeLogical()
        for name, value, got in [('fInspected', 1, True), ('fInspected', [], False),
                                 ('fParentScope', P, P), ('fParentScope', None, None),
                                 ('fLocalScopeDefined', b'a.f', b'a.f')]:
            setattr(L, name, value)
            self.assertEqual((got, type(got)), (getattr(L, name), type(getattr(L, name))), name)
        del L.fLocalScopeDefined
        self.assertIsNone(L.fLocalScopeDefined)
        self.assertEqual(Message(self, TypeError, setattr, L, 'fParentScope', 5), 'fParentScope must be a logical or None')
        self.assertEqual(Message(self, TypeError, delattr, L, 'fInspected'), "can't delete attribute")
        for name in ('fTokens', 'fTokenCount', 'fKind', 'fFirstLine', 'fLineText', 'fIndent'):
            with self.assertRaises(AttributeError):
                setattr(L, name, 1)

    def testDerivedInfo(self):
        L = MakeLogical()
        L.AppendNameDefined(b'a')
        fa.AppendLogicalAttrib(L, b'b')
        fa.AppendLogicalAttrib(L, (b'os', b':m os'))
        fa.AppendLogicalTypeEquiv(L, b'x', b':t int')
        L.AppendTypeEquiv(b'y', b':t str')
        L.AppendArgName(b'self')
        L.AppendArgTypeEquiv(b'self', b':c A')
        L.AppendBaseClassName(b'object')
        # The info of an attrib pair is not recorded: its caller records it once.
        info = ((b'a', b'b', b'os'), ((b'x', b':t int'), (b'y', b':t str')), (b'self',),
                ((b'self', b':c A'),), (b'object',))
        self.assertEqual(L.GetDerivedInfo(), info)
        self.assertEqual([L.fNamesDefined, L.fTypeEquivs, L.fArgNames, L.fArgTypeEquivs,
                          L.fBaseClassNames], [list(x) for x in info])
        names = L.fNamesDefined       # a copy: the record's own lists stay private
        names.append(L)
        self.assertIsNone(fa.ClearLogicalDerivedInfo(L))
        for attr in ('fNamesDefined', 'fTypeEquivs', 'fArgNames', 'fArgTypeEquivs',
                     'fBaseClassNames'):
            self.assertEqual(getattr(L, attr), [], attr)
        self.assertEqual(names, [b'a', b'b', b'os', L])
        self.assertIsNone(L.GetDerivedInfo())
        fa.ClearLogicalDerivedInfo(L)

    def testOperationErrors(self):
        L = MakeLogical()
        logical, pair = 'Argument must be a logical', 'attrib must be bytes or a (name, info) pair'
        # (call, the message of the TypeError it raises)
        cases = [
            (lambda: fa.ClearLogicalDerivedInfo(5), logical),
            (lambda: fa.AppendLogicalAttrib(None, b'x'), logical),
            (lambda: fa.AppendLogicalTypeEquiv(1, b'x', b'y'), logical),
            (lambda: fa.GetLogicalTokenType([], 0), logical),
            (lambda: fa.FirstUnterminatedString(b"'x"), logical),
            (lambda: fa.AppendLogicalAttrib(L, 5), pair + ', not int'),
            (lambda: fa.AppendLogicalAttrib(L, (b'x',)), pair + ', not tuple'),
            (lambda: fa.AppendLogicalAttrib(L, (b'x', None)), 'Expected bytes, got NoneType'),
            (lambda: fa.AppendLogicalTypeEquiv(L, u'x', b'y'),
             'Expected bytes, got ' + support.kUnicodeName),
            (lambda: L.AppendTypeEquiv(b'x', 1), 'Expected bytes, got int'),
            (lambda: L.AppendArgName(None), 'Expected bytes, got NoneType'),
            (lambda: L.AppendArgTypeEquiv(b'x', None), 'Expected bytes, got NoneType'),
            (lambda: L.AppendBaseClassName(3), 'Expected bytes, got int'),
            (lambda: L.AppendNameDefined(()), 'Expected bytes, got tuple'),
        ]
        for n, (call, message) in enumerate(cases):
            self.assertEqual(Message(self, TypeError, call), message, 'case %d' % n)
        # A failed append records nothing.
        self.assertEqual((L.fNamesDefined, L.fTypeEquivs, L.fArgTypeEquivs), ([], [], []))

    def testShiftLogicalLines(self):
        records = GetLogicalsFromText(b'x = 1\n\ny = (\n  2)\nz = 3\n')
        fa.ShiftLogicalLines(records, 2, 5)
        self.assertEqual([r.fFirstLine for r in records], [0, 1, 7, 9])
        fa.ShiftLogicalLines(records, 4, 100)          # nothing after the end
        # Bad calls raise and move nothing, not even the records before a bad item.
        cases = [
            ((records, 1, -2), ValueError),            # record 1 would start at line -1
            ((records + [5], 0, 1), TypeError),
            ((tuple(records), 0, 1), TypeError),
            ((records, 5, 1), IndexError),
            ((records, -1, 1), IndexError),
            ((records, 0, 2 ** 70), OverflowError),
        ]
        for args, exc in cases:
            self.assertRaises(exc, fa.ShiftLogicalLines, *args)
            self.assertEqual([r.fFirstLine for r in records], [0, 1, 7, 9], args[1:])
        fa.ShiftLogicalLines(records, 2, -5)
        self.assertEqual([r.fFirstLine for r in records], [0, 1, 2, 4])

    def testSubclass(self):
        class Sub(fa.CLogicalLine):
            def __init__(self, tokens, extra):
                fa.CLogicalLine.__init__(self, tokens, 1)
                self.extra = extra

        s = Sub([(b'class', (0, 0))], 'x')
        self.assertEqual((s.extra, s.fKind, s.fTokens), ('x', 1, ((b'class', (0, 0)),)))
        fa.AppendLogicalAttrib(s, b'A')
        self.assertEqual(s.fNamesDefined, [b'A'])
        self.assertIsNot(type(s), fa.LogicalLineType)
        ref = weakref.ref(s)
        del s
        self.assertIsNone(ref())

    def testLongParentChainDeallocates(self):
        last = None
        for _ in range(100000):
            L = MakeLogical()
            L.fParentScope = last
            last = L
        del L, last  # must not overflow the C stack

    def testRecycledRecordsStartClean(self):
        text = b'class A:\n    def f(self): pass\n'
        fa._ClearLogicalFreeList()
        dirty = GetLogicalsFromText(text)
        for L in dirty:
            L.fInspected = True
            L.fLocalScopeDefined = b'x'
            L.AppendNameDefined(b'n')
            L.AppendArgTypeEquiv(b'a', b'i')
            L.fTokens
        freed = set(map(id, dirty))
        del dirty, L
        again = GetLogicalsFromText(text)
        self.assertEqual(set(map(id, again)), freed)
        for L in again:
            self.assertEqual((L.fInspected, L.fLocalScopeDefined, L.fNamesDefined,
                              L.fArgTypeEquivs, L.fTokenCount > 0), (False, None, [], [], True))
        self.assertIs(again[1].fParentScope, again[0])
        self.assertIsNone(again[0].fParentScope)
        del again, L
        self.assertEqual(fa._ClearLogicalFreeList(), 2)
        self.assertEqual(fa._ClearLogicalFreeList(), 0)


class ModuleTest(unittest.TestCase):

    def testCapsuleTable(self):
        import ctypes
        import time
        self.assertIs(getattr(fa, '__TimeFunc'), time.time)
        self.assertEqual(type(fa._C_API).__name__, 'PyCapsule')
        ptr = support.CapsulePointer(fa._C_API, b'pysource._fastaccess._C_API')

        class Api(ctypes.Structure):
            _fields_ = [('Version', ctypes.c_int), ('LogicalLineType', ctypes.c_void_p),
                        ('TokenTypeOfText', ctypes.c_void_p), ('ClearDerivedInfo', ctypes.c_void_p),
                        ('AppendAttrib', ctypes.c_void_p), ('AppendTypeEquiv', ctypes.c_void_p),
                        ('Tokenize', ctypes.c_void_p), ('SplitLogicals', ctypes.c_void_p),
                        ('SplitLogicalsLexing', ctypes.c_void_p), ('RecordText', ctypes.c_void_p),
                        ('JoinTokens', ctypes.c_void_p)]

        table = Api.from_address(ptr)
        self.assertEqual(table.Version, 3)
        self.assertEqual(table.LogicalLineType, id(fa.CLogicalLine))
        for name, _ in Api._fields_[2:]:
            self.assertTrue(getattr(table, name), name)
        type_of = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_ssize_t)(
            table.TokenTypeOfText)
        self.assertEqual(type_of(b'->', 2), 51)
        split = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_ssize_t)(
            table.SplitLogicals)
        self.assertEqual([L.fKind for L in split(b'def f(): pass\n\n', 15)], [2, 22])
        lexing = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_int)(
            table.SplitLogicalsLexing)
        text = b"f'{'a'}'\n"
        self.assertEqual([L.fTokenCount for L in lexing(text, len(text), 1)], [1])
        self.assertEqual([L.fTokenCount for L in lexing(text, len(text), 0)], [3])
        append = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.py_object)(
            table.AppendAttrib)
        L = MakeLogical()
        self.assertEqual(append(L, b'x'), 0)
        self.assertEqual(L.fNamesDefined, [b'x'])
        one = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)
        record = split(b'if a:\n  f(b,\n    c)\n', 21)[1]
        self.assertEqual(one(table.RecordText)(record), b'  f(b,\n    c)')
        self.assertEqual(one(table.JoinTokens)([b'f', b'(', b'b', b',', b'c', b')']), b'f(b, c)')

    def testLogger(self):
        handler = support.CaptureLog(self, logging.DEBUG)
        log = fa.CLogger()
        log.info('a %d', 1)
        log.warning('b')
        fa.CLogger('sub').error('c %s', 'x')
        log.log(logging.DEBUG, 'd')
        self.assertEqual([(r.name, r.levelname, r.getMessage()) for r in handler.records],
                         [('pysource', 'INFO', 'a 1'), ('pysource', 'WARNING', 'b'),
                          ('pysource.sub', 'ERROR', 'c x'), ('pysource', 'DEBUG', 'd')])
        self.assertIs(fa.CLogger().logger, logging.getLogger('pysource'))

    def testArgumentRefcountsStayPut(self):
        text = b'def f(x):\n    return x  # c\n'
        name, info = b'nm-%d' % 7, b'info-%d' % 7
        quoted = b"'%d' + x" % 7
        L = MakeLogical()
        P = MakeLogical()
        R = GetLogicalsFromText(b'x = f(y)  # c\n')[0]
        names = [b'x', b'f.g']
        watched = [text, name, info, quoted, L, P, R] + fa.GetLogicalTokenTable(R)[0] + names
        calls = [
            lambda: GetLogicalsFromText(text),
            lambda: fa.Tokenize(text),
            lambda: fa.GetTokenType(text),
            lambda: list(fa.CBytesTokenizer(text)),
            lambda: fa._FindStringEndNonNested(quoted, 0),
            lambda: fa.GetLogicalTokenType(L, 1),
            lambda: fa.AppendLogicalAttrib(L, (name, info)),
            lambda: fa.AppendLogicalTypeEquiv(L, name, info),
            lambda: L.AppendArgTypeEquiv(name, info),
            lambda: fa.ClearLogicalDerivedInfo(L),
            lambda: setattr(L, 'fParentScope', P),
            lambda: setattr(L, 'fLocalScopeDefined', name),
            lambda: L.fTokens,
            lambda: fa.CLogicalLine([(name, (0, 0))], 0, 0, info),
            lambda: fa.ShiftLogicalLines([L, P], 1, 0),
            lambda: fa.GetLogicalTokenTable(R),
            lambda: fa.FirstUnterminatedString(R),
            lambda: fa.GetLogicalLineTable(R),
            lambda: fa.LineNameColumns(R, names[:1], names),
        ]
        for n, call in enumerate(calls):
            call()
            fa.ClearLogicalDerivedInfo(L)
            before = [sys.getrefcount(o) for o in watched]
            for _ in range(100):
                call()
            fa.ClearLogicalDerivedInfo(L)
            after = [sys.getrefcount(o) for o in watched]
            self.assertEqual(before, after, 'call %d' % n)


class UntrackedRecordTest(unittest.TestCase):
    """Split records are not tracked by the collector until Python code gives
    one of them a reference that could close a cycle."""

    kText = b'class A:\n    def f(self):\n        x = 1\n'

    def testRecordsAndTheirInfoStayUntracked(self):
        records = GetLogicalsFromText(self.kText)
        L = records[2]
        L.fInspected = True
        L.fLocalScopeDefined = b'A.f'
        L.AppendNameDefined(b'x')
        L.AppendTypeEquiv(b'x', b':l:int: 1')
        fa.AppendLogicalAttrib(L, (b'os', b':m os'))
        L.fTokens
        self.assertEqual([gc.is_tracked(r) for r in records], [False] * 3)
        self.assertEqual(L.fNamesDefined, [b'x', b'os'])
        # Tracked once Python code could close a cycle; the next split's records are not.
        records[0].children = records
        self.assertEqual([gc.is_tracked(r) for r in records], [True] * 3)
        self.assertEqual([gc.is_tracked(r) for r in GetLogicalsFromText(self.kText)], [False] * 3)
        records[0].children = None

    def testCyclesThroughPythonReferencesAreCollected(self):
        class Text(bytes):
            pass

        def through_subclass_text(records):
            text = Text(b'n')
            text.back = records[1]
            records[2].AppendNameDefined(text)  # stored as an exact copy
            records[2].AppendArgTypeEquiv(text, text)
            fa.AppendLogicalAttrib(records[2], (text, text))
            records[0].keep = text

        cases = [
            ('attribute', lambda rs: setattr(rs[0], 'children', rs)),
            ('parent', lambda rs: setattr(rs[0], 'fParentScope', rs[2])),
            ('scope name', lambda rs: setattr(rs[1], 'fLocalScopeDefined', [rs[2]])),
            ('subclass text', through_subclass_text),
        ]
        for name, make_cycle in cases:
            gc.collect()
            records = GetLogicalsFromText(self.kText)
            refs = list(map(weakref.ref, records))
            make_cycle(records)
            del records
            gc.collect()
            self.assertEqual([ref() is None for ref in refs], [True] * 3, name)
