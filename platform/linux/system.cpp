#include "system.h"

int platform::system(const std::string& commandLine) {
  (void)commandLine;
  return -1;  // TODO
}
