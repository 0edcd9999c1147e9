"""The study tool (tools/study.py): many cavity runs, grids x Reynolds numbers, in one command.

Every case runs the real cavity program in a folder of its own; the cases run in parallel on
this machine (a Dask LocalCluster) or, with --scheduler, on a Dask distributed cluster.
Finished cases are kept, so an interrupted or extended study goes on where it stopped. At the
end STUDY_DIR/summary.csv and STUDY_DIR/report.md (a table, the grid convergence, the
residual histories, the centre-line profiles and the difference to Ghia et al.) describe
every case of the folder.

The parts, in the order a study meets them:
  cases        the cases and their names
  worker       one case, on a worker (sent there by value: workers need no checkout), with
               its settling record and opt-in settling stop (tools/settling.py)
  folder       the study folder, and the numbers drawn from each finished case
  running      the Dask client, the progress line and the time left
  convergence  observed order, Richardson extrapolation and GCI (Celik et al. 2008)
  report       summary.csv and report.md
  cli          the command line
"""

from . import common  # noqa: F401  (puts the tools beside the package on the path)
from . import worker
import checkpoint_header  # noqa: E402  (beside the package, on the path common set)
import profiles  # noqa: E402
import result_file  # noqa: E402
import settling  # noqa: E402

try:
    import cloudpickle
    # By value: the workers of a cluster run the case code without this package.
    cloudpickle.register_pickle_by_value(worker)
    for tool in (checkpoint_header, settling, profiles, result_file):
        cloudpickle.register_pickle_by_value(tool)
except (ImportError, AttributeError):
    pass

from .worker import _binary, run_case  # noqa: E402,F401
