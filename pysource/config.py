"""Installation paths of the host."""

import os

# The installation root: the folder that holds resources/. In a checkout that
# is the folder of the packages; an installed package carries resources/
# inside itself (setup.py puts it there).
_kPackage = os.path.dirname(os.path.abspath(__file__))
_kRoot = (_kPackage if os.path.isdir(os.path.join(_kPackage, 'resources'))
          else os.path.dirname(_kPackage))


def GetLoomFilename(relative_path):
    """Absolute path of a file under the installation root."""
    return os.path.join(_kRoot, relative_path)
