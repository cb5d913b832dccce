"""The suite's driver, behind ./suite: one package per concern.

commands/  a module per command: its options (add_options) and what it does (run); the options
           several commands share in commands/options.py; cli.py builds the parser from them.
runner/    builds, targets, configurations and workloads; launching, timing and verifying the
           programs here, under an emulator or a run-under command, on remote hosts, and in
           alternation with a baseline's build.
stats/     whether two sets of samples differ (verdicts.judge, the one verdict every command
           gives), a comparison's model, the step flags, the change points, the sign test.
store/     results files (reading, checking, writing), the history database, its series, the
           rows and a run's context, the redaction of secrets.
formats/   tables as text, CSV and Markdown, JUnit, JSON, charts, units, the progress line and
           the files they are written to.
bench/     the speed goals of ./suite bench and how each side is measured.

Where new work goes: a measure of a run is taken in runner/launch.py and kept in a row
(store/result_rows.py, its field checked in store/results_file.py); a verdict in stats/; a
check of what the history or a results file holds in store/; a format of tables is a module
of formats/ listed in formats.TABLE_FORMATS, which gives every command that writes a table its
option.
"""
