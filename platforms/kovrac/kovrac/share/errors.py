"""Errors that the service reports."""


class PermissionDenied(Exception):
    """The account may not read the requested data set."""
