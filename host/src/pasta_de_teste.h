// Tests: takes away every variable the host folder is found from.
#pragma once

#include <cstdlib>

namespace vandrel {

inline void sem_pasta_do_app() {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
}

}  // namespace vandrel
