"""Our TDS test server: a SQL Server stand-in for tests over two SQLite files (see cli.py)."""
