"""What the suite keeps: results files (read, checked, brought forward, written), the rows in
them and a run's context, the history database (SQLite or PostgreSQL) and recording into it,
each measurement's series, and the redaction of secrets from all of it."""
