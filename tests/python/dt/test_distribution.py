"""The installed distribution: found by its name, it ships the module dt."""

from importlib import metadata
from pathlib import Path

import dt

DISTRIBUTION = "medoid-tree"


def test_distribution_by_its_name_ships_the_imported_module():
    assert metadata.version(DISTRIBUTION)
    shipped = {Path(str(file.locate())).resolve() for file in metadata.files(DISTRIBUTION)}
    assert Path(dt.__file__).resolve() in shipped
