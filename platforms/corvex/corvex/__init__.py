"""Corvex engine stand-in: the host facilities that mods build on, and a small runner."""
from corvex.api import export_as_api

__version__ = "0.1.0"
__all__ = ["export_as_api", "__version__"]
