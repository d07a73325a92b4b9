// Anchor for the picture resources; the pictures themselves are compiled in by qt_add_resources.
