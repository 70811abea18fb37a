"""The command line, by getopt_long's rules: options end at the first path or
at "--"; -n32, -qn 32, --batch-size=32 and --batch-size 32 alike; a long
option may be shortened while it stays unambiguous; a value may begin with
"-" (--sbatch --time=5). The first fault met, left to right, is the one
refused. argparse keeps neither those values nor that order, nor the
messages, so the words are taken here.

An option is one entry of OPTIONS (its names, its value, what it does with
it, its lines of --help) and, when it keeps a value of its own, a field of
Options."""
import dataclasses
import re

from . import pairs
from .output import PROGRAM, refuse

MAX_BATCH = 128
DEFAULT_JOBLOG = "korvane-batch.joblog"
USAGE_LINE = f"Usage: {PROGRAM} [options] [--] [input1 output1 input2 output2 ...]"


@dataclasses.dataclass
class Options:
    """What the command line asks for."""
    paths: list = dataclasses.field(default_factory=list)  # the list files' paths, input then output, in order
    batch_size: int = MAX_BATCH  # pairs a korvane run, 1 to MAX_BATCH
    quiet: bool = False          # --quiet
    pipeline: bool = False       # --pipeline
    raw: bool = False            # --raw
    json_file: str = ""          # --json; empty: no JSON report
    csv_file: str = ""           # --csv; empty: no CSV report
    hosts: str = ""              # --hosts, comma-separated; empty: this host alone
    joblog: str = DEFAULT_JOBLOG  # the job log (with --hosts or --slurm)
    resume_failed: bool = False  # --resume-failed
    ssh_command: str = ""        # --ssh; empty: parallel's own ssh
    slurm: bool = False          # --slurm
    sbatch_options: str = ""     # --sbatch, as given: sbatch's options, split as a shell would
    given: set = dataclasses.field(default_factory=set)  # the long names of the options given
    action: str = ""             # "help" or "version" when the command line asks for one; its parse ended there


@dataclasses.dataclass(frozen=True)
class Option:
    """One option of the command line."""
    long: str        # its long name, without "--"
    short: str       # its letter, or "" for none
    value: str       # its value's name in --help ("N", "FILE"), or "" when it takes none
    needs: str       # what a missing value should have been, for the complaint ("a number"); "" with no value
    take: object     # take(options, option, value): what the option asks for, into options; refuses a bad value
    field: str       # the field of Options it sets, or "" for none
    help: tuple      # its lines in --help, beside and below its names
    passed_on: str = ""  # the option every batch's korvane gets for it, or "" for none


def take_batch_size(options, option, value):
    # At most three digits after leading zeros, so no long number is taken
    # into the range.
    if not re.fullmatch(r"0*[0-9]{1,3}", value) or not 1 <= int(value) <= MAX_BATCH:
        refuse(f"batch size {value}: not a whole number from 1 to {MAX_BATCH}")
    options.batch_size = int(value)


def take_list(options, option, value):
    options.paths += pairs.read_list(value)


def take_flag(options, option, value):
    setattr(options, option.field, True)


def take_value(options, option, value):
    """A value that cannot be empty."""
    if not value:
        refuse(f"--{option.long} needs {option.needs}")
    setattr(options, option.field, value)


def take_action(options, option, value):
    options.action = option.long


OPTIONS = (
    Option("batch-size", "n", "N", "a number", take_batch_size, "batch_size",
           (f"pairs per korvane run, 1 to {MAX_BATCH} (default {MAX_BATCH})",)),
    Option("list", "l", "FILE", "a file", take_list, "",
           ("pairs from FILE, one pair a line: input, a TAB, output",
            "(\"-\" reads standard input); taken before the arguments' pairs;",
            "a carriage return before a line's end and a UTF-8",
            "byte-order mark before the first line are taken off")),
    Option("quiet", "q", "", "", take_flag, "quiet",
           ("no display and no summary, only failure lines (passed on)",)),
    Option("pipeline", "p", "", "", take_flag, "pipeline", ("korvane's pipelined mode (passed on)",), "-p"),
    Option("raw", "", "", "", take_flag, "raw",
           ("every input taken as raw PCM, also one that starts like a",
            "WAV, FLAC, ... file (passed on)"), "--raw"),
    Option("json", "", "FILE", "a file", take_value, "json_file",
           ("one report of the whole job as JSON, merged from the batches'",)),
    Option("csv", "", "FILE", "a file", take_value, "csv_file", ("the same as CSV",)),
    Option("hosts", "H", "H1,H2", "a comma-separated list of hosts", take_value, "hosts",
           ("run the batches on these ssh hosts with GNU parallel, one",
            "batch at a time per host; the working directory, the inputs",
            "and korvane must be at the same paths on every host")),
    Option("joblog", "", "FILE", "a file", take_value, "joblog",
           ("the job log, one line per batch run (with --hosts",
            f"or --slurm; default {DEFAULT_JOBLOG} in the working",
            "directory); the job's key and the batches' reports go",
            "in FILE.d")),
    Option("resume-failed", "", "", "", take_flag, "resume_failed",
           ("run only the batches that the job log shows failed or not",
            "run (with --hosts or --slurm; the same pairs and batch",
            "size as before)")),
    Option("ssh", "", "COMMAND", "a command", take_value, "ssh_command",
           ("the command parallel reaches the hosts with (default ssh)",)),
    Option("slurm", "", "", "", take_flag, "slurm",
           ("run the batches as one Slurm array job (sbatch), a task a",
            "batch, tasks sharing nodes as Slurm places them; the same",
            "shared directory and paths as with --hosts")),
    Option("sbatch", "", "OPTIONS", "sbatch options", take_value, "sbatch_options",
           ("more options for sbatch, as one word",
            "('--partition=audio --time=1:00:00'; with --slurm)")),
    Option("help", "h", "", "", take_action, "", ("this text",)),
    Option("version", "V", "", "", take_action, "", ("this script's version and that of the korvane it runs",)),
)
SHORT = {o.short: o for o in OPTIONS if o.short}

# The column at which each option's text begins in --help.
HELP_COLUMN = 22


def option_help(option):
    """The lines of --help that tell option: its names, then its text from
    HELP_COLUMN on, beside the names where they leave room, else below."""
    names = (f"  -{option.short}, " if option.short else "      ") + "--" + option.long
    names += f" {option.value}" if option.value else ""
    lines = [" " * HELP_COLUMN + text for text in option.help]
    if len(names) <= HELP_COLUMN - 2:
        lines[0] = names.ljust(HELP_COLUMN) + option.help[0]
    else:
        lines.insert(0, names)
    return lines


HELP = "\n".join([
    USAGE_LINE,
    "Runs korvane on consecutive batches of the pairs; outputs are created in the",
    "working directory under the last component of each output path, as korvane does.",
    "A Python 3 script: Debian's python3 and its standard library, nothing more.",
    *(line for option in OPTIONS for line in option_help(option)),
    "Options take their value as the next word or joined (-n32, --batch-size=32).",
    "Exit status: 0 when every batch succeeded, 1 when any failed, 2 on a bad command",
    "line, 128 + N when stopped by signal N (INT, TERM, HUP or QUIT).",
])


def long_option(word):
    """The option the long word names, by its whole name or by a prefix of
    that option alone; refuses any other word."""
    matches = []
    for option in OPTIONS:
        if option.long == word:
            matches = [option]
            break
        if option.long.startswith(word):
            matches.append(option)
    if not matches:
        refuse(f"unknown option --{word} (see {PROGRAM} --help)")
    if len(matches) > 1:
        refuse(f"ambiguous option --{word} (see {PROGRAM} --help)")
    return matches[0]


def take(options, option, value):
    option.take(options, option, value)
    options.given.add(option.long)


def parse(args):
    """Takes the options of args in turn: (Options, the paths that follow
    them). Refuses a bad option, status 2. --help or --version ends the
    parse where it stands (options.action), the words after it unread."""
    options = Options()
    i = 0
    while i < len(args) and not options.action:
        word = args[i]
        i += 1
        if word == "--":
            break
        if word.startswith("--"):
            name = word[2:]
            option = long_option(name.split("=", 1)[0])
            value = ""
            if option.value:
                if "=" in name:
                    value = name.split("=", 1)[1]
                else:
                    if i >= len(args):
                        refuse(f"{word} needs {option.needs}")
                    value = args[i]
                    i += 1
            elif "=" in name:
                refuse(f"option --{option.long} takes no value")
            take(options, option, value)
        elif word.startswith("-") and len(word) > 1:
            letters = word[1:]
            while letters and not options.action:
                letter, letters = letters[0], letters[1:]
                option = SHORT.get(letter)
                if option is None:
                    refuse(f"unknown option -{letter} (see {PROGRAM} --help)")
                value = ""
                if option.value:
                    if letters:
                        value, letters = letters, ""
                    else:
                        if i >= len(args):
                            refuse(f"-{letter} needs {option.needs}")
                        value = args[i]
                        i += 1
                take(options, option, value)
        else:
            i -= 1
            break
    return options, args[i:]


def distributed(options):
    """The batches run elsewhere (--hosts or --slurm): each quiet, a job log
    kept, the job directory shared with the hosts."""
    return bool(options.hosts) or options.slurm


def check_together(options):
    """The options go together."""
    if options.hosts and options.slurm:
        refuse("--hosts and --slurm go separately: the batches run on ssh hosts or on Slurm")
    if not distributed(options) and ("joblog" in options.given or options.resume_failed):
        refuse("--joblog and --resume-failed go with --hosts or --slurm")
    if not options.hosts and options.ssh_command:
        refuse("--ssh goes with --hosts")
    if not options.slurm and "sbatch" in options.given:
        refuse("--sbatch goes with --slurm")
