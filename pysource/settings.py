"""What a project fixes for its runs: excluded paths, .gitignore files and the
[treelens] section of its configuration file.

Exclude patterns are fnmatch patterns matched, as linters match them, against
a path relative to the folder given and against its base name. .gitignore
files are read here rather than asking git: the rules hold outside a git work
tree and in a checkout without git, and no process is started per folder.
Read are the .gitignore of every folder walked, and of the folders above the
folder given up to the top of its git work tree (the folder holding .git).
The syntax taken is that of gitignore less .git/info/exclude and the global
excludes file: blank lines and # comments, globs (*, ?, [...]), ** for any
number of folders, a / at the start or in the middle anchoring the pattern to
the .gitignore's folder, a trailing / for folders only, ! negation (a path in
an excluded folder stays excluded), backslash escapes; the last rule that
matches wins, a deeper file's rules after a shallower one's.
"""

import fnmatch
import os
import re
import sys

try:
    import configparser as _configparser
except ImportError:     # 2.7
    import ConfigParser as _configparser

kConfigFiles = ('setup.cfg', 'tox.ini', 'pyproject.toml')
kSection = 'treelens'
# Keys of the [treelens] section: key -> kind of value.
kConfigKeys = {'lang': 'text', 'exclude': 'list', 'extend-exclude': 'list',
               'gitignore': 'bool', 'checks': 'bool', 'check': 'bool',
               'select': 'list', 'ignore': 'list'}
_kPy3 = sys.version_info[0] >= 3


class ConfigError(Exception):
    """A configuration file that cannot be read or holds a bad value."""


def _Text(path):
    """path as the str type of this interpreter (bytes stay bytes under 2.7)."""
    if _kPy3 and isinstance(path, bytes):
        return os.fsdecode(path)
    if not _kPy3 and not isinstance(path, str):
        try:
            return path.encode(sys.getfilesystemencoding() or 'utf-8')
        except UnicodeError:
            return path.encode('utf-8')
    return path


def SplitList(values):
    """Comma- or newline-separated items of one or more option values."""
    if isinstance(values, str) or not _kPy3 and isinstance(values, unicode):  # noqa: F821
        values = [values]
    items = []
    for value in values:
        items.extend(v.strip() for v in re.split(r'[,\n]', value) if v.strip())
    return items


# --- exclude patterns -------------------------------------------------------

def Excluded(patterns, relative, is_dir):
    """Whether a path (relative to the folder given, / separated) matches
    one of the fnmatch patterns, by its whole relative path or its base name;
    a pattern ending in / matches folders only."""
    base = relative.rsplit('/', 1)[-1]
    for pattern in patterns:
        if pattern.endswith('/'):
            if not is_dir:
                continue
            pattern = pattern.rstrip('/')
        pattern = pattern[2:] if pattern.startswith('./') else pattern
        if fnmatch.fnmatchcase(base, pattern) or fnmatch.fnmatchcase(relative, pattern):
            return True
    return False


# --- .gitignore ---------------------------------------------------------------

def _GlobRegex(glob):
    """Regular expression of a gitignore glob over a / separated path."""
    out, i, n = [], 0, len(glob)
    while i < n:
        c = glob[i]
        if c == '*':
            if glob.startswith('**', i):
                at_start = i == 0 or glob[i - 1] == '/'
                j = i + 2
                if at_start and (j == n or glob[j] == '/'):
                    if j == n:
                        out.append('.*')            # a/** : everything inside
                        i = j
                    else:
                        out.append('(?:.*/)?')      # **/ : any number of folders
                        i = j + 1
                    continue
            out.append('[^/]*')
            i += 1
            while i < n and glob[i] == '*':
                i += 1
            continue
        if c == '?':
            out.append('[^/]')
        elif c == '[':
            j = glob.find(']', i + 2 if glob.startswith('[!', i) or glob.startswith('[^', i)
                          else i + 1)
            if j < 0:
                out.append(re.escape(c))
            else:
                body = glob[i + 1:j]
                if body[:1] in ('!', '^'):
                    body = '^' + body[1:]
                out.append('[' + body.replace('\\', '\\\\') + ']')
                i = j
        elif c == '\\' and i + 1 < n:
            i += 1
            out.append(re.escape(glob[i]))
        else:
            out.append(re.escape(c))
        i += 1
    return re.compile(''.join(out) + r'\Z', re.S)


class _Rule(object):
    __slots__ = ('regex', 'negate', 'dir_only', 'anchored')

    def __init__(self, regex, negate, dir_only, anchored):
        self.regex, self.negate, self.dir_only, self.anchored = regex, negate, dir_only, anchored


def ParseGitignore(text):
    """The rules of a .gitignore file's text, in order."""
    rules = []
    for line in text.splitlines():
        if not line.strip() or line.startswith('#'):
            continue
        # Trailing spaces go unless escaped.
        stripped = line.rstrip(' ')
        if stripped.endswith('\\') and len(stripped) < len(line):
            stripped += ' '
        line = stripped
        negate = line.startswith('!')
        if negate:
            line = line[1:]
        elif line.startswith('\\!') or line.startswith('\\#'):
            line = line[1:]
        dir_only = line.endswith('/')
        line = line.rstrip('/')
        if not line:
            continue
        anchored = '/' in line
        line = line.lstrip('/')
        try:
            rules.append(_Rule(_GlobRegex(line), negate, dir_only, anchored))
        except re.error:
            continue        # git ignores a pattern it cannot read too
    return rules


def _GitignoreMatch(rules, relative, is_dir):
    """True (ignored), False (re-included) or None (no rule matches) for a
    path relative to the .gitignore's folder."""
    verdict = None
    base = relative.rsplit('/', 1)[-1]
    for rule in rules:
        if rule.dir_only and not is_dir:
            continue
        if rule.regex.match(relative if rule.anchored else base):
            verdict = not rule.negate
    return verdict


class PathFilter(object):
    """Decides which paths a folder walk skips: exclude patterns and, when
    gitignore is true, the rules of .gitignore files. One filter serves the
    walks of several folders; .gitignore files are read once each."""

    def __init__(self, exclude=(), gitignore=True):
        self.exclude = [_Text(p) for p in exclude]
        self.gitignore = gitignore
        self._rules = {}        # folder -> its .gitignore's rules
        self._ancestors = {}    # top -> the folders above it whose rules hold

    def __bool__(self):
        return bool(self.exclude or self.gitignore)

    __nonzero__ = __bool__

    def _Rules(self, folder):
        rules = self._rules.get(folder)
        if rules is None:
            rules = []
            try:
                with open(os.path.join(folder, '.gitignore'), 'rb') as f:
                    rules = ParseGitignore(f.read(1 << 20).decode('utf-8', 'replace'))
            except (IOError, OSError):
                pass
            self._rules[folder] = rules
        return rules

    def _Ancestors(self, top):
        """Folders above top, outermost first, up to the top of its git work
        tree; none when top is not in one."""
        found = self._ancestors.get(top)
        if found is None:
            found = self._ancestors[top] = self._FindAncestors(top)
        return found

    def _FindAncestors(self, top):
        folders, folder = [], os.path.abspath(top)
        while True:
            if os.path.exists(os.path.join(folder, '.git')):
                return list(reversed(folders))
            parent = os.path.dirname(folder)
            if parent == folder:
                return []
            folder = parent
            folders.append(folder)

    def Skips(self, top, path, is_dir):
        """Whether the walk of folder top skips path (under top)."""
        top, path = _Text(top), _Text(path)
        relative = os.path.relpath(path, top).replace(os.sep, '/')
        if self.exclude and Excluded(self.exclude, relative, is_dir):
            return True
        if not self.gitignore:
            return False
        abs_path = os.path.abspath(path)
        folders = self._Ancestors(top) + [os.path.abspath(top)]
        parts = relative.split('/')
        for part in parts[:-1]:
            folders.append(os.path.join(folders[-1], part))
        verdict = None
        for folder in folders:
            rules = self._Rules(folder)
            if rules:
                here = _GitignoreMatch(
                    rules, os.path.relpath(abs_path, folder).replace(os.sep, '/'), is_dir)
                if here is not None:
                    verdict = here
        return bool(verdict)


# --- configuration files ----------------------------------------------------

def _TomlReader():
    try:
        import tomllib
        return tomllib
    except ImportError:
        pass
    try:
        import tomli
        return tomli
    except ImportError:
        return None


def FindConfig(start):
    """(path, {key: value}) of the first configuration file with a treelens
    section in start's folder or above it, or (None, {})."""
    folder = os.path.abspath(_Text(start) if start else os.curdir)
    if not os.path.isdir(folder):
        folder = os.path.dirname(folder)
    while True:
        for name in kConfigFiles:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                values = ReadConfig(path)
                if values is not None:
                    return path, values
        parent = os.path.dirname(folder)
        if parent == folder:
            return None, {}
        folder = parent


def ReadConfig(path):
    """The checked values of path's treelens section, or None when it has
    none (or is a pyproject.toml and no TOML reader is importable)."""
    if path.endswith('.toml'):
        toml = _TomlReader()
        if toml is None:
            return None
        try:
            with open(path, 'rb') as f:
                data = toml.load(f)
        except Exception as e:
            raise ConfigError('%s: cannot read: %s' % (path, e))
        section = data.get('tool', {}).get(kSection)
        if section is None:
            return None
        if not isinstance(section, dict):
            raise ConfigError('%s: [tool.%s] is not a table' % (path, kSection))
        raw = dict((k, v) for k, v in section.items())
    else:
        parser = _configparser.RawConfigParser()
        try:
            parser.read([path])
        except _configparser.Error as e:
            raise ConfigError('%s: cannot read: %s' % (path, str(e).splitlines()[0]))
        if not parser.has_section(kSection):
            return None
        raw = dict(parser.items(kSection))
    return dict(_CheckValue(path, key, value) for key, value in raw.items())


def _CheckValue(path, key, value):
    kind = kConfigKeys.get(key.replace('_', '-'))
    if kind is None:
        raise ConfigError('%s: unknown option %r in [%s] (known: %s)'
                          % (path, key, kSection, ', '.join(sorted(kConfigKeys))))
    key = key.replace('_', '-')
    if kind == 'bool':
        if isinstance(value, bool):
            return key, value
        text = str(value).strip().lower()
        if text in ('1', 'yes', 'true', 'on'):
            return key, True
        if text in ('0', 'no', 'false', 'off'):
            return key, False
        raise ConfigError('%s: %s: not true or false: %r' % (path, key, value))
    if kind == 'list':
        if isinstance(value, list):
            if not all(isinstance(v, str) or not _kPy3 and isinstance(v, unicode)  # noqa: F821
                       for v in value):
                raise ConfigError('%s: %s: not a list of strings' % (path, key))
            return key, SplitList(value)
        return key, SplitList(str(value))
    return key, str(value).strip()
