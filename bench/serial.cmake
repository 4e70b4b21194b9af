# serial benchmarks.
