# Serial line tests.
