// The rows of the call table as data, for the checks that walk every export.
#pragma once

#include <cstddef>

#include "services/ServiceClients.h"

namespace tkv::svc {

struct CallRow {
    const char* name;
    ServiceKey service;
    int routine;               // -1: the export sends nothing
    std::size_t argumentSize;  // 0: no argument record
    const char* client;
    const char* slot;
    int (*invoke)(void* argument);
};

const CallRow* CallTable(std::size_t* count);

}  // namespace tkv::svc
