"""Errors as SQL Server reports them, and the cut a fault switch makes."""


class SqlError(Exception):
    """An error as SQL Server reports it: number, class (severity), state, text."""

    def __init__(self, number, message, severity=16, state=1):
        super().__init__(message)
        self.number, self.message, self.severity, self.state = number, message, severity, state


class Dropped(Exception):
    """The connection was cut on purpose (fault switch)."""
