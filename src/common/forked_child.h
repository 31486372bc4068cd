// What a program's helper process (an encoder, the private X server, the
// demo) is made, right after the fork, before it runs anything else.
#pragma once

#include <sys/types.h>

// In a child just forked by `parent`: a process group of its own, killed
// should the parent die first, every signal's default action and none held.
// False when the parent has died already: the child should end at once.
bool settle_forked_child(pid_t parent);
