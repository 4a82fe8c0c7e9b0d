from corvex.data.base_data_source.data_source import BaseDataSource

__all__ = ["BaseDataSource"]
