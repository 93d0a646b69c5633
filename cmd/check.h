#pragma once

#include <ostream>
#include <string>

// `tempovar-cmd --check LINE`: reads LINE as `/c LINE` would and says on `out`
// what it would do, without doing it (nothing is set; no rights are needed).
// A zone must map to a zone that exists under `zoneDirectory`. 0 when the
// line would be run; 1, with one line on `errors`, when it would be refused.
int CheckCommand(const std::string& line, const std::string& zoneDirectory, std::ostream& out, std::ostream& errors);
