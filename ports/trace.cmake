# Bus trace (VCD) sources.
