"""Deterministic input tables for the benchmark programs.

Every generator takes a row count and a seed and returns the same pyarrow
Table for the same arguments. Each table starts with "id", the 1-based row
number, so that SQL can restore the row order the row loop sees. Missing
values are drawn at fixed rates, and a few rules plant the edge cases the
consistency test relies on even at a few hundred rows (they are listed in each
generator).
"""

from __future__ import annotations

import random

import pyarrow as pa

FIRST_NAMES = ["Ada", "Bo", "Cy", "Dee", "Eve", "Finn", "Gus", "Hal", "Ida", "Jo",
               "Kai", "Liv", "Mo", "Nils", "Ola", "Pia", "Rut", "Siv", "Tor", "Åsa"]
# Non-ASCII initials sort after every ASCII letter when texts compare byte-wise.
LAST_NAMES = ["Aas", "Berg", "Dahl", "Eide", "Fjell", "Haug", "Lie", "Lund", "Moe", "Myhre",
              "Nes", "Ruud", "Strand", "Tangen", "Vik", "Ødegård", "Østby", "Ås", "Berge", "Lien"]
CITIES = ["Oslo", "Bergen", "Tromsø", "Stavanger", "Bodø", "Ålesund", "Molde", "Hamar"]
REGIONS = ["north", "south", "east", "west"]


def _maybe(rng: random.Random, rate: float, value):
    return None if rng.random() < rate else value


def lines(rows: int, seed: int = 1) -> pa.Table:
    """Order lines: four int64 and four float64 columns.

    qty is missing in about 5% of the rows and discount in about 10%; the
    first row has both missing. weight never comes near zero.
    """
    rng = random.Random(seed)
    qty, units, code, price, discount, weight, rate = [], [], [], [], [], [], []
    for row in range(rows):
        qty.append(None if row == 0 else _maybe(rng, 0.05, rng.randint(1, 20)))
        units.append(rng.randint(0, 500))
        code.append(rng.randint(0, 99))
        price.append(round(rng.uniform(1.0, 200.0), 2))
        discount.append(None if row == 0 else _maybe(rng, 0.10, round(rng.uniform(0.0, 50.0), 2)))
        weight.append(rng.uniform(0.5, 5.5))
        rate.append(rng.random())
    return pa.table(
        {
            "id": pa.array(range(1, rows + 1), pa.int64()),
            "qty": pa.array(qty, pa.int64()),
            "units": pa.array(units, pa.int64()),
            "code": pa.array(code, pa.int64()),
            "price": pa.array(price, pa.float64()),
            "discount": pa.array(discount, pa.float64()),
            "weight": pa.array(weight, pa.float64()),
            "rate": pa.array(rate, pa.float64()),
        }
    )


def people(rows: int, seed: int = 2) -> pa.Table:
    """Names and cities: three string columns.

    city is missing in about 5% of the rows (the second row always) and is
    "Oslo" in about one row of eight.
    """
    rng = random.Random(seed)
    first, last, city = [], [], []
    for row in range(rows):
        first.append(rng.choice(FIRST_NAMES))
        last.append(rng.choice(LAST_NAMES))
        city.append(None if row == 1 else _maybe(rng, 0.05, rng.choice(CITIES)))
    return pa.table(
        {
            "id": pa.array(range(1, rows + 1), pa.int64()),
            "first": pa.array(first, pa.string()),
            "last": pa.array(last, pa.string()),
            "city": pa.array(city, pa.string()),
        }
    )


def sales_groups(rows: int) -> int:
    """10,000 groups at full size; about eight rows a group on small inputs."""
    return max(1, min(10_000, rows // 8))


def sales(rows: int, seed: int = 3, groups: int | None = None) -> pa.Table:
    """Amounts sorted by key, with exactly `groups` distinct keys.

    Group sizes vary; the group with key 2 always has exactly one row. amount
    is missing in about 10% of the rows and in every row of the group with
    key 3.
    """
    rng = random.Random(seed)
    groups = sales_groups(rows) if groups is None else groups
    if groups > rows:
        raise ValueError(f"sales: {groups} groups need at least as many rows, got {rows}")

    def random_key():
        if groups < 3:
            return rng.randint(1, groups)
        key = rng.randint(1, groups - 1)
        return key + 1 if key >= 2 else key   # never 2

    # Every key appears once; the remaining rows pick keys at random.
    keys = list(range(1, groups + 1)) + [random_key() for _ in range(rows - groups)]
    keys.sort()
    amount = [None if key == 3 else _maybe(rng, 0.10, round(rng.uniform(-50.0, 250.0), 2)) for key in keys]
    return pa.table(
        {
            "id": pa.array(range(1, rows + 1), pa.int64()),
            "key": pa.array(keys, pa.int64()),
            "amount": pa.array(amount, pa.float64()),
        }
    )


def orders(rows: int, seed: int = 4) -> pa.Table:
    """Orders to route: region (missing in about 3%), amount (missing in
    about 5%) and qty."""
    rng = random.Random(seed)
    region, amount, qty = [], [], []
    for _ in range(rows):
        region.append(_maybe(rng, 0.03, rng.choice(REGIONS)))
        amount.append(_maybe(rng, 0.05, round(rng.uniform(0.0, 100.0), 2)))
        qty.append(rng.randint(1, 20))
    return pa.table(
        {
            "id": pa.array(range(1, rows + 1), pa.int64()),
            "region": pa.array(region, pa.string()),
            "amount": pa.array(amount, pa.float64()),
            "qty": pa.array(qty, pa.int64()),
        }
    )


PRODUCT_LETTERS = ["AB", "KX", "ØL", "ÅS", "ZZ", "MQ"]


def items(rows: int, seed: int = 5) -> pa.Table:
    """Names, product codes, an amount and four measurements, for the function
    calls of P5.

    name is a first name (non-ASCII ones included), padded with blanks in
    about one row in ten and missing in about 3% (the second row always).
    code is two letters, "-" and digits, except in about one row in eight
    which has no "-"; some codes start with a non-ASCII letter, so positions
    in them differ between characters and bytes. amount is missing in about
    5% of the rows. a, b, c and d are each missing in about 20% of the rows;
    in the first row all four are missing, and in the third only d is there.
    """
    rng = random.Random(seed)
    name, code, amount = [], [], []
    measures = {column: [] for column in "abcd"}
    for row in range(rows):
        first = rng.choice(FIRST_NAMES)
        if rng.random() < 0.10:
            first = " " * rng.randint(1, 2) + first + " " * rng.randint(0, 3)
        name.append(None if row == 1 else _maybe(rng, 0.03, first))
        letters = rng.choice(PRODUCT_LETTERS)
        digits = str(rng.randint(0, 9999))
        code.append(letters + digits if rng.random() < 0.125 else f"{letters}-{digits}")
        amount.append(_maybe(rng, 0.05, round(rng.uniform(-100.0, 900.0), 3)))
        for column in "abcd":
            value = _maybe(rng, 0.20, round(rng.uniform(-50.0, 150.0), 2))
            if row == 0 or (row == 2 and column != "d"):
                value = None
            measures[column].append(value)
    return pa.table(
        {
            "id": pa.array(range(1, rows + 1), pa.int64()),
            "name": pa.array(name, pa.string()),
            "code": pa.array(code, pa.string()),
            "amount": pa.array(amount, pa.float64()),
            **{column: pa.array(values, pa.float64()) for column, values in measures.items()},
        }
    )
