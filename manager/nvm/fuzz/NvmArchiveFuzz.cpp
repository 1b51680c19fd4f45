// libFuzzer target: the NVM archive loader on arbitrary file bytes. Whatever loads stores and
// loads back to the same locations and the same bytes; an archive whose every record loaded and
// whose texts used the shortest length forms (the only ones stored) stores back to the bytes it
// was loaded from.
#include "NvmFuzzCommon.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string loaded = nvmfuzz::ScratchPath(nvm::kArchiveFileName);
    const std::string stored = nvmfuzz::ScratchPath("stored.arc");
    nvmfuzz::WriteFile(loaded, data, size);
    CNvmObList list;
    nvm::LoadArchive(loaded, list);
    if (size < 2 && !list.IsEmpty()) std::abort();
    if (!nvm::StoreArchive(stored, list)) std::abort();
    const std::vector<uint8_t> bytes = ReadFile(stored);

    CNvmObList back;
    nvm::LoadArchive(stored, back);
    if (back.GetCount() != list.GetCount()) std::abort();
    for (size_t i = 0; i < list.GetCount(); ++i)
        if (!nvmfuzz::SameStored(list.At(i), back.At(i))) std::abort();
    nvm::BinaryArchive again;
    back.Serialize(again);
    if (again.Bytes() != bytes) std::abort();

    // All records loaded: the stored form is the input's, unless a text took a longer length form
    // (a 0xFF byte in the input) than the store writes.
    const size_t declared = size >= 2 ? size_t(data[0] | data[1] << 8) : 0;
    if (size >= 2 && list.GetCount() == declared) {
        if (bytes.size() > size) std::abort();
        const bool prefix = std::equal(bytes.begin(), bytes.end(), data);
        bool longForm = false;
        for (size_t i = 0; i < size; ++i) longForm = longForm || data[i] == 0xFF;
        if (!prefix && !longForm) std::abort();
    }
    return 0;
}
