# Parallel-port backends (filled in with port access).
