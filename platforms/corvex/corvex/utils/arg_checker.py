"""Argument checks for strategy API functions.

    @apply_rules(verify_that("order_book_id").is_instance_of(str),
                 verify_that("date").is_valid_date(ignore_none=True))
    def get_holdings(order_book_id, date=None): ...

A violated rule raises ``ArgumentError`` (a ``ValueError``) naming the
function and the argument; a wrong type raises ``ArgumentTypeError``, which
is also a ``TypeError``. Only the arguments a call passes are checked:
defaults are the function's own business.

Compiled functions work too: where Python cannot introspect a function,
the argument names are read from the first line of its docstring, as
pybind11 writes it ("name(order_book_id: object, date: object = None) -> object").
"""
import functools
import inspect
import numbers
import re

from corvex.utils.datetime_func import to_timestamp


class ArgumentError(ValueError):
    pass


class ArgumentTypeError(ArgumentError, TypeError):
    pass


def _type_names(types):
    types = types if isinstance(types, tuple) else (types,)
    return " or ".join(t.__name__ for t in types)


class ArgumentRule:
    """The checks of one argument; built by ``verify_that(name)`` and chained."""

    def __init__(self, arg_name):
        self.arg_name = arg_name
        self._checks = []

    def _fail(self, func_name, value, expectation, error=ArgumentError):
        raise error("{}: argument {} must be {}, got {!r}".format(func_name, self.arg_name, expectation, value))

    def _add(self, check):
        self._checks.append(check)
        return self

    def is_instance_of(self, types):
        if isinstance(types, list):
            types = tuple(types)

        def check(func_name, value):
            if not isinstance(value, types):
                self._fail(func_name, value, "of type " + _type_names(types), ArgumentTypeError)
        return self._add(check)

    def is_number(self, ignore_none=False):
        def check(func_name, value):
            if value is None and ignore_none:
                return
            if isinstance(value, bool) or not isinstance(value, numbers.Number):
                self._fail(func_name, value, "a number", ArgumentTypeError)
        return self._add(check)

    def is_in(self, valid_values, ignore_none=False):
        def check(func_name, value):
            if value is None and ignore_none:
                return
            if value not in valid_values:
                self._fail(func_name, value, "one of {}".format(list(valid_values)))
        return self._add(check)

    def is_valid_date(self, ignore_none=True):
        def check(func_name, value):
            if value is None and ignore_none:
                return
            try:
                to_timestamp(value)
            except ValueError:
                self._fail(func_name, value, "a date (date, datetime, YYYYMMDD or a date text)")
        return self._add(check)

    def are_valid_fields(self, valid_fields, ignore_none=True):
        """One field name, or a list of them, each from ``valid_fields``."""
        def check(func_name, value):
            if value is None and ignore_none:
                return
            fields = [value] if isinstance(value, str) else value
            if not isinstance(fields, (list, tuple)) or not all(isinstance(f, str) for f in fields):
                self._fail(func_name, value, "a field name or a list of field names", ArgumentTypeError)
            invalid = [f for f in fields if f not in valid_fields]
            if invalid:
                self._fail(func_name, value, "made of fields from {} (invalid: {})".format(list(valid_fields), invalid))
        return self._add(check)

    def verify(self, func_name, value):
        for check in self._checks:
            check(func_name, value)


def verify_that(arg_name):
    return ArgumentRule(arg_name)


def _split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, char in enumerate(text):
        depth += char in "([{"
        depth -= char in ")]}"
        if char == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def _argument_names(func):
    """The names of the positional-or-keyword arguments of ``func``, in order."""
    try:
        return [p.name for p in inspect.signature(func).parameters.values()
                if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    except (ValueError, TypeError):
        match = re.match(r"\s*\w+\((.*)\)\s*(->|$)", (func.__doc__ or "").split("\n", 1)[0])
        if match is None:
            raise ValueError("cannot read the arguments of {!r}: it has neither a Python signature nor a docstring "
                             "starting with name(arguments)".format(func)) from None
        names = [re.split(r"[:=]", part, maxsplit=1)[0].strip() for part in _split_top_level(match.group(1))]
        return [name for name in names if name.isidentifier()]


def apply_rules(*rules):
    """Check the named arguments of every call before the function runs."""
    def decorator(func):
        names = _argument_names(func)
        unknown = [r.arg_name for r in rules if r.arg_name not in names]
        if unknown:
            raise ValueError("{} has no argument named {}".format(func.__name__, ", ".join(unknown)))

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            passed = dict(zip(names, args))
            passed.update(kwargs)
            for rule in rules:
                if rule.arg_name in passed:
                    rule.verify(func.__name__, passed[rule.arg_name])
            return func(*args, **kwargs)
        return wrapper
    return decorator
