"""korvane-batch: any number of input/output pairs through korvane, which
takes at most 128 pairs a run. The pairs are cut into consecutive batches,
and the batches run one after another on this host or, with --hosts, spread
over ssh hosts by GNU parallel, one batch at a time per host, or, with
--slurm, run as the tasks of one Slurm array job, which may share a node.
Every korvane takes a port base of its own (--port-base auto), so a job runs
beside other korvanes on the same host. korvane is taken from the
directory that holds the korvane-batch command, on every host.

The job as a whole behaves as one run would: one summary, one report
(--json/--csv) merged from the batches' own, and a stop signal stops the
running korvane and every later batch.

The command scripts/korvane-batch finds this package and runs main.main.
Its modules, one concept each: cli (the command line), pairs (the pairs and
their checks), korvane (the korvane the job runs), job (the job's record),
stops (stop signals and children), reports (the reports' texts), merge (the
batches' reports made one), jobdir (the job directory and job log), finish
(the job's end), local, hosts and slurm (where the batches run) and
slurm_task (one batch on a Slurm node, copied into the job directory).

Python 3 standard library only. Paths are kept as the str that os.fsdecode
gives for their bytes and go back to those bytes on the way out (messages,
reports, korvane's command line). Figures are formatted with %-formatting,
which never follows the locale: a decimal point under LC_ALL=de_DE.UTF-8 too.
"""

VERSION = "1.0.0"  # the project's version; CMakeLists.txt checks that they agree
