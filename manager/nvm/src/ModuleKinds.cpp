#include "nvm/ModuleKinds.h"

#include <cstring>

namespace nvm {

namespace {

constexpr ModuleKind kRows[] = {
#define MODULE_KIND(kind, name) {kind, name},
#include "nvm/ModuleKinds.def"
#undef MODULE_KIND
};

}  // namespace

std::span<const ModuleKind> ModuleKinds() { return kRows; }

const char* ModuleKindName(uint32_t kind) {
    for (const ModuleKind& row : kRows)
        if (row.kind == kind) return row.name;
    return nullptr;
}

uint32_t ModuleKindOfName(const char* name) {
    if (!name) return 0;
    for (const ModuleKind& row : kRows)
        if (std::strcmp(row.name, name) == 0) return row.kind;
    return 0;
}

bool IsNvmModuleKind(uint32_t kind) { return ModuleKindName(kind) != nullptr; }

}  // namespace nvm
