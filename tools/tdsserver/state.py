"""Switches and counters shared by every session and the control loop."""

import threading
import time


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.released = threading.Condition(self.lock)  # notified when a table's block changes
        self.blocks = {}           # table (lower) -> time.monotonic() at which its writer lets go
        self.cuts = {}             # ("insert"|"update", table lower) -> connections still to cut
        self.delay = 0.0
        self.drops = 0
        self.drop_skip = 0
        self.refuse_logins = False
        self.nocount = "off"
        self.rate = 0              # bytes a second to each client, 0: no limit
        self.latency = 0.0         # milliseconds before each message to a client
        self.logins = 0
        self.batches = 0
        self.rpcs = 0
        self.requests = 0
        self.log_file = None

    def log(self, line):
        if self.log_file is None:
            return
        with self.lock:
            self.log_file.write(line.replace("\n", " ") + "\n")
            self.log_file.flush()

    def take_drop(self):
        """True when this result set is to be cut."""
        with self.lock:
            if self.drops <= 0:
                return False
            if self.drop_skip > 0:
                self.drop_skip -= 1
                return False
            self.drops -= 1
            return True


    def block(self, table, seconds):
        """Holds table as a writer with its locks would, for seconds (0 lets go at once).
        Call with the lock held."""
        key = table.lower()
        if seconds > 0:
            self.blocks[key] = time.monotonic() + seconds
        else:
            self.blocks.pop(key, None)
        self.released.notify_all()

    def take_cut(self, kind, table):
        """True when the connection is to be cut right after this committed write."""
        with self.lock:
            left = self.cuts.get((kind, table), 0)
            if left <= 0:
                return False
            if left == 1:
                del self.cuts[(kind, table)]
            else:
                self.cuts[(kind, table)] = left - 1
            return True

    def wait_for_tables(self, tables, timeout_ms):
        """Returns once no table of tables is blocked; False when timeout_ms (-1: none) ran out first."""
        give_up = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000
        with self.lock:
            while True:
                now = time.monotonic()
                until = max((self.blocks[t] for t in tables if self.blocks.get(t, 0) > now), default=None)
                if until is None:
                    return True
                if give_up is not None and now >= give_up:
                    return False
                self.released.wait((until if give_up is None else min(until, give_up)) - now)


STATE = State()
