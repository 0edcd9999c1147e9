// Who owns a link in a sticky folder that every user may write, who owns the
// folder, and who runs the program: the cases that decide whether a link is
// followed, shared by every file the program opens by name.
#pragma once

#include <sys/types.h>

namespace testutil {

inline constexpr uid_t nobody_uid = 65534;

struct link_case {
  const char* what;
  uid_t link_owner;
  uid_t folder_owner;
  bool run_as_nobody;
  bool refused;  // the link is not followed, and the run is refused with one line
};

inline constexpr link_case planted_link_cases[] = {
    {"another user's link, run as root", nobody_uid, 0, false, true},
    {"a third user's link, run as another user", 1, 0, true, true},
    {"the folder owner's link, run as another user", 0, 0, true, false},
    {"the running user's own link", nobody_uid, 0, true, false},
    {"a link of the folder's owner, run as root", nobody_uid, nobody_uid, false, false},
};

}  // namespace testutil
