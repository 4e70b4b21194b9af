# Serial line sources (filled in with the serial line).
