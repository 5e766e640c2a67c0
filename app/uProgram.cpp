#include "app/uProgram.h"

#include "platform/Console.h"

namespace ulvar {

int RunProgram() {
  ConsoleWriteLine("Ulvarconsole");
  return 0;
}

}  // namespace ulvar
