// libFuzzer target: the NVM location file reader on arbitrary file text. The first byte picks the
// service asked for and how many of the machine's modules are usable; the rest is the file. The
// count returned is the count appended; every location carries the asked service's id and a name
// that is neither a segment line nor a section; reading the file again (reopened) gives the same
// locations; and the list stores and loads back to the same locations.
#include "NvmFuzzCommon.h"
#include "nvm/NvmCsvFile.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kAsked[] = {"DIAGNOSTICSERVICE", "COPYSERVICE", "NVMSERVICE", "UNKNOWN"};
    static orvelxdr::ModuleEntry kEntries[] = {{1, {1, 2}}, {20, {3, 4}}, {57, {5, 6}}};
    const std::string service = kAsked[data[0] & 3];
    orvelxdr::ModuleSeq modules{3, kEntries};
    const int32_t usable = (data[0] >> 2) & 3;
    const std::string path = nvmfuzz::ScratchPath("nvmx.csv");
    nvmfuzz::WriteFile(path, data + 1, size - 1);

    CNvmCsvFile file(path);
    const int32_t first = file.LoadService(service, &modules, usable);
    CNvmObList& list = file.Locations();
    if (first < 0 || list.GetCount() != size_t(first) || file.LocationCount() != first) std::abort();
    const uint32_t serviceId = CNvmCsvFile::ServiceNameToId(service);
    for (const auto& loc : list) {
        // An empty name (a line opening with a comma) is kept, as the reader always has.
        if (loc->name == "seg" || (!loc->name.empty() && loc->name[0] == '[')) std::abort();
        if (loc->name.find_first_of(",\n") != std::string::npos) std::abort();
        if (loc->serviceId != serviceId || loc->valueType > kNvmByteArray) std::abort();
    }
    // The first call closed the file: the second reopens it and reads the same.
    const int32_t second = file.LoadService(service, &modules, usable);
    if (second != first || list.GetCount() != size_t(2 * first)) std::abort();
    for (int32_t i = 0; i < first; ++i)
        if (!nvmfuzz::SameStored(list.At(size_t(i)), list.At(size_t(first + i)))) std::abort();

    nvm::BinaryArchive out;
    list.Serialize(out);
    CNvmObList back;
    nvm::BinaryArchive in(out.Bytes());
    back.Serialize(in);
    if (back.GetCount() != list.GetCount()) std::abort();
    for (size_t i = 0; i < list.GetCount(); ++i)
        if (!nvmfuzz::SameStored(list.At(i), back.At(i))) std::abort();
    return 0;
}
