// The processes a test of the report tool started or made others start: whether one has ended,
// and which still run with the test's runtime directory in their environment, so that every one
// of them is ended by pid when the test ends.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestProcesses.h"

namespace lorrim::test {

using testing_platform::Gone;
using testing_platform::ProcessesOf;
using testing_platform::ReadWhole;

}  // namespace lorrim::test
