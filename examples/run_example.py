"""Runs a real program through execute_block and prints its output tables.

The program, in the data language the front end compiles:

    data adults(keep=name age band) minors;
      set people visitors;
      retain seen;
      seen + 1;
      age_next = age + 1;
      if age >= 18 then band = 'adult';
      else do;
        band = 'minor';
        output minors;
      end;
      if band = 'adult' then output adults;
    run;

The front end would hand over the typed program as JSON; here it is built
with the builders of varnel_tools.typed_program, and varnel_tools.run hands
it to execute_block with the inputs and returns the outputs as Tables.
"""

import sys

import pyarrow as pa

import varnel_tools
from varnel_tools.typed_program import (
    assign, binary, data, do, else_, end, if_, name, num, options, output, program, retain, run,
    set_, sum_, text,
)

people = pa.table({"name": ["Ada", "Bo", "Cy"], "age": [36, 15, 29]})
visitors = pa.RecordBatchReader.from_batches(
    pa.schema([("name", pa.string()), ("age", pa.int64())]),
    [pa.record_batch({"name": ["Dee"], "age": [12]}), pa.record_batch({"name": ["Eve"], "age": [51]})],
)

typed_program = program(
    [
        data("adults", "minors"),
        set_("people", "visitors"),
        retain("seen"),
        sum_("seen", num("1")),
        assign("age_next", binary("+", name("age"), num("1"))),
        if_(binary(">=", name("age"), num("18")), then=assign("band", text("adult"))),
        else_(do()),
        assign("band", text("minor")),
        output("minors"),
        end(),
        if_(binary("==", name("band"), text("adult")), then=output("adults")),
        run(),
    ],
    effective_output_options={
        "adults": options(keep=["name", "age", "band"]),
        "minors": options(),
    },
    suppress_implicit_output=True,
)

try:
    tables = varnel_tools.run(typed_program, {"people": people, "visitors": visitors})
except varnel_tools.RunError as failure:
    print(failure.report)
    sys.exit(1)

for target, table in tables.items():
    print(f"--- {target} ({table.num_rows} rows)")
    print(table.to_string(preview_cols=10))
