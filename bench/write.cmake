# write benchmarks.
