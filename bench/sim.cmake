# sim benchmarks.
