from corvex.utils.functools import lru_cache


class Source:
    def __init__(self):
        self.asked = 0

    @lru_cache(2)
    def price(self, order_book_id):
        self.asked += 1
        return len(order_book_id)


def test_lru_cache_on_a_method_binds_self_and_evicts_the_least_recent():
    source = Source()
    assert [source.price(i) for i in ("A", "BB", "A", "CCC", "BB")] == [1, 2, 1, 3, 2]
    assert source.asked == 4  # "BB" was evicted by "CCC"
    info = Source.price.cache_info()
    assert (info.hits, info.misses, info.maxsize) == (1, 4, 2)
    Source.price.cache_clear()
    source.price("A")
    assert source.asked == 5


def test_unbounded_and_bare_use():
    @lru_cache(None)
    def square(x):
        return x * x

    @lru_cache
    def cube(x):
        return x ** 3

    assert square(3) == 9 and cube(2) == 8
    assert square.cache_info().maxsize is None and cube.cache_info().maxsize == 128
