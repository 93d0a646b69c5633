#include "system.h"

#include <cstdlib>

// The C run-time's own: COMSPEC /c LINE, or -1 when no interpreter starts.
int platform::system(const std::string& commandLine) { return std::system(commandLine.c_str()); }
