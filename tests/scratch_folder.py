"""A folder of each test's own for the files it writes, removed after the test."""

import os
import shutil
import tempfile
import unittest


class ScratchFolderCase(unittest.TestCase):
    """Every test gets a fresh folder, self.dir, named with the class's prefix and removed (with
    all it holds) after the test; self.path(name) is a file in it."""

    prefix = "orvex-test-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.prefix)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)
