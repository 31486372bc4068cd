// Standard input, output and error made safe first thing: a program started
// with one of them closed would hand out that number to the next file or
// pipe it opens, and then a message, a child's copy of /dev/null or an exec
// would land on it.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
void keep_standard_descriptors_open();
