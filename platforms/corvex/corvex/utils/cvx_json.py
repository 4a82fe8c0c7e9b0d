"""JSON texts for persisted state.

Dates and date-times survive the round trip: they are written as tagged
objects ({"__datetime__": "2024-01-05T09:31:00"}) and read back as
``datetime.datetime`` / ``datetime.date``.
"""
import datetime
import json

_DATETIME_TAG = "__datetime__"
_DATE_TAG = "__date__"


def _encode(obj):
    if isinstance(obj, datetime.datetime):
        return {_DATETIME_TAG: obj.isoformat()}
    if isinstance(obj, datetime.date):
        return {_DATE_TAG: obj.isoformat()}
    if hasattr(obj, "item"):  # numpy scalars
        return obj.item()
    raise TypeError("cannot store a {} in JSON state".format(type(obj).__name__))


def _decode(obj):
    if len(obj) == 1:
        if _DATETIME_TAG in obj:
            return datetime.datetime.fromisoformat(obj[_DATETIME_TAG])
        if _DATE_TAG in obj:
            return datetime.date.fromisoformat(obj[_DATE_TAG])
    return obj


def convert_dict_to_json(dic):
    return json.dumps(dic, default=_encode)


def convert_json_to_dict(text):
    return json.loads(text, object_hook=_decode)
