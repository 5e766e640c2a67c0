// Start-up and shut-down of the program's units, in one place and in one fixed order.
#pragma once

namespace ulvar {

// Starts every unit in the order the subsystems depend on each other.
void InitializeUnits();
// Ends them in reverse order.
void FinalizeUnits();

// Scope guard for a program body (and for tests that need the whole system started).
class TUnits {
 public:
  TUnits() { InitializeUnits(); }
  ~TUnits() { FinalizeUnits(); }
  TUnits(const TUnits&) = delete;
  TUnits& operator=(const TUnits&) = delete;
};

}  // namespace ulvar
