from ._core import Analyzer, version as __version__
