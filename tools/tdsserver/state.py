"""Switches and counters shared by every session and the control loop."""

import threading


class State:
    def __init__(self):
        self.lock = threading.Lock()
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


STATE = State()
