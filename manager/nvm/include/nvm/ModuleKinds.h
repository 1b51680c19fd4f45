// The module kinds that carry NVM locations of their own (ModuleKinds.def): the location
// file's module names, the kinds whose requests keep their module entry, the dialogs' names.
#pragma once

#include <cstdint>
#include <span>

namespace nvm {

struct ModuleKind {
    uint32_t kind;
    const char* name;
};

// The rows, in table order.
std::span<const ModuleKind> ModuleKinds();
// The kind's name; nullptr for a kind not in the table.
const char* ModuleKindName(uint32_t kind);
// The first kind of that name (exact); 0 for a name not in the table.
uint32_t ModuleKindOfName(const char* name);
// True for a kind of the table.
bool IsNvmModuleKind(uint32_t kind);

}  // namespace nvm
