/* Selvane32.h is a C header: this file uses it from C, and the test beside it checks that C
 * lays out the records passed by value as the library does. */
#include <stddef.h>

#include "Selvane32.h"

size_t CLayoutOfServiceModuleId(size_t* moduleIdAt) {
    *moduleIdAt = offsetof(SelvaneServiceModuleId, moduleId);
    return sizeof(SelvaneServiceModuleId);
}

size_t CLayoutOfPlatformVersion(size_t* armAt) {
    *armAt = offsetof(SelvanePlatformVersionStruct, platformVersionUnion.arm);
    return sizeof(SelvanePlatformVersionStruct);
}

size_t CLayoutOfNvmResult(size_t* reservedAt) {
    *reservedAt = offsetof(NvmOperationResult, reserved);
    return sizeof(NvmOperationResult);
}
