// machinepeer: the simulated machine on a pseudo-terminal, for trying the suite without a
// machine. Prints the slave device to map a COM port to, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>

#include "MachineLink.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the line's threads start, so they inherit the mask and sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  sim::SimulatorProcessState state;
  tkvpeer::MachineLink machine(state);
  if (!machine.ok()) {
    std::fprintf(stderr, "machinepeer: no pseudo-terminal pair\n");
    return 1;
  }
  std::printf("%s\n", machine.slavePath().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
