# Parallel-port backend tests.
