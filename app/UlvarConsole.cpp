// Entry point of the console program.
#include "app/uProgram.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  ulvar::SetProcessArguments(argc, argv);
  return ulvar::RunProgram();
}
