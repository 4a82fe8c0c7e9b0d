"""A self-extending HDF5 file of daily records per instrument.

Layout of the file ``path/filename``: one dataset per instrument, named by its
order_book_id, a one-dimensional compound array sorted by time with the fields

    "trading_dt"   int64, the record's date as YYYYMMDD
    <fields>       the fields the bundle was made for, as the api returned them

The file fills itself from ``api(order_book_id, start_date=…, end_date=…, fields=…)``,
which answers None or a frame indexed by (order_book_id, date-time) holding
``fields`` as numeric columns. The first ``get_data`` of an instrument in a
run brings its dataset up to ``end_date``: from ``start_date`` when the
instrument is new, else from the day after its last stored record. What the
api has not got yet is asked again by the next run, not again in this one.
"""
import datetime
import os

import h5py
import numpy as np
import pandas as pd

from corvex.utils.datetime_func import convert_date_to_int, to_timestamp


def _date_int(value):
    return convert_date_to_int(to_timestamp(value))


class AutomaticUpdateBundle:
    def __init__(self, path, filename, api, fields, end_date, start_date=20050104):
        os.makedirs(path, exist_ok=True)
        self._file = os.path.join(path, filename)
        self._api = api
        self._fields = list(fields)
        self._end_date = _date_int(end_date)
        self._start_date = _date_int(start_date)
        self._data = {}  # order_book_id → records, up to date for this run

    def get_data(self, instrument, dt):
        """The record in force at ``dt``: the last one dated on or before ``dt``'s date, or None.

        The record is a copy: assigning to its fields changes neither the file
        nor later answers.
        """
        data = self._records(instrument.order_book_id)
        if data is None:
            return None
        pos = np.searchsorted(data["trading_dt"], _date_int(dt), side="right")
        return data[pos - 1].copy() if pos else None

    def _records(self, order_book_id):
        if order_book_id not in self._data:
            self._data[order_book_id] = self._update(order_book_id)
        return self._data[order_book_id]

    def _update(self, order_book_id):
        with h5py.File(self._file, "a") as h5:
            stored = h5[order_book_id][:] if order_book_id in h5 else None
            if stored is not None and len(stored) and stored["trading_dt"][-1] >= self._end_date:
                return stored
            if stored is None or not len(stored):
                fetch_from = self._start_date
            else:
                last = to_timestamp(int(stored["trading_dt"][-1]))
                fetch_from = _date_int(last + datetime.timedelta(days=1))
            new = self._fetch(order_book_id, fetch_from)
            if new is None:
                return stored
            if stored is None:
                h5.create_dataset(order_book_id, data=new, chunks=True, maxshape=(None,))
                return new
            new = new.astype(stored.dtype)
            dataset = h5[order_book_id]
            dataset.resize((len(stored) + len(new),))
            dataset[len(stored):] = new
            return np.concatenate([stored, new])

    def _fetch(self, order_book_id, fetch_from):
        if fetch_from > self._end_date:
            return None
        df = self._api(order_book_id, start_date=to_timestamp(fetch_from).date(),
                       end_date=to_timestamp(self._end_date).date(), fields=self._fields)
        if df is None or df.empty:
            return None
        df = df.droplevel(0).sort_index(kind="stable")
        days = pd.DatetimeIndex(df.index)
        trading_dt = (days.year * 10000 + days.month * 100 + days.day).to_numpy(np.int64)
        keep = (trading_dt >= fetch_from) & (trading_dt <= self._end_date)
        if not keep.any():
            return None
        columns = [df[field].to_numpy()[keep] for field in self._fields]
        records = np.empty(int(keep.sum()), dtype=[("trading_dt", np.int64)] +
                           [(field, column.dtype) for field, column in zip(self._fields, columns)])
        records["trading_dt"] = trading_dt[keep]
        for field, column in zip(self._fields, columns):
            records[field] = column
        return records
