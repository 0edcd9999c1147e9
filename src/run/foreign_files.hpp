// The files every run opens by a fixed name in its folder, the parameter
// file and "Result.dat", looked at before anything is asked or written: a
// pipe there that another user made in a sticky folder every user may write
// would hold the run for as long as they like, or take its snapshots, and a
// link another user planted there is not followed.
#pragma once

namespace run {

// Ends the run, exit status 1, where the parameter file or "Result.dat" is
// another user's pipe in a sticky folder every user may write (one line on
// standard error) or a link planted there (the report its opening gives);
// nothing is opened, made or cut.
void refuse_foreign_files();

}  // namespace run
