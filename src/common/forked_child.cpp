#include "forked_child.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

bool settle_forked_child(pid_t parent) {
   setpgid(0, 0);
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != parent)
      return false;
   // A stop signal sent to the parent's group before this child had a group
   // of its own waits here, held by the mask the fork copied: it was the
   // parent's, which passes it on as it sees fit. Ignoring each signal once
   // discards it; then each has its default action.
   for (int s = 1; s < NSIG; s++) {
      signal(s, SIG_IGN);
      signal(s, SIG_DFL);
   }
   sigset_t none;
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, nullptr);
   return true;
}
