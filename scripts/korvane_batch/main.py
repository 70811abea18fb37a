"""The command: the command line read and checked, the pairs checked, the
options every korvane gets planned, then the batches run here, on ssh hosts
or on Slurm."""
from . import cli, hosts, korvane, local, pairs, slurm, stops
from .job import new_job
from .output import write_line


def main(argv, started):
    """Runs korvane-batch with argv (its own path first, as run; the
    korvane it runs is the one beside it) and started, the time.time() of
    its start, from which the job's time runs. Returns the exit status or
    exits with it. The launcher has set SIGINT to its default, so that
    until the stop signals are caught they end korvane-batch as they would
    any program."""
    args = argv[1:]
    if not args:
        write_line(2, cli.USAGE_LINE)
        return 2
    options, operands = cli.parse(args)
    if options.action == "help":
        write_line(1, cli.HELP)
        return 0
    if options.action == "version":
        return korvane.show_version(korvane.beside(argv[0]))
    paths = pairs.check_pairs(options.paths, operands)
    cli.check_together(options)
    job = new_job(options, paths, argv, started, korvane.beside(argv[0]))
    pairs.check_across_batches(job.paths, job.pair_count, options.batch_size)
    pairs.check_report_paths(options, job.paths, job.pair_count)
    korvane.plan_options(job)
    stops.catch_stop_signals(job.stop)
    if options.hosts:
        hosts.run_on_hosts(job)
    elif options.slurm:
        slurm.run_on_slurm(job)
    else:
        local.run_here(job)
    return 0
