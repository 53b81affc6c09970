// The host process's priority class while audio threads run: the first one raises it to real
// time, and the last one to end gives back the class the process had before.
#pragma once

// On an audio thread as it starts; true when it raised the class. A failure is traced and
// changes nothing.
bool raiseProcessPriorityClass();
// On an audio thread that raised the class, as it ends. A class that the host set meanwhile is
// the host's and stays.
void restoreProcessPriorityClass();
