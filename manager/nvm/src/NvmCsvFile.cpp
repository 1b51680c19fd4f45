#include "nvm/NvmCsvFile.h"

#include "nvm/ModuleKinds.h"

#include "platform/text_file.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct NameId {
    const char* name;
    uint32_t id;
};

// Service names as the location file writes them.
constexpr NameId kServices[] = {
    {"DIAGNOSTICSERVICE", 2},
    {"COPYSERVICE", 3},
    {"MARKSERVICE", 4},
    {"MFPRINTSERVER", 5},
    {"ESSPRINTSERVICE", 6},
    {"ESSQUEUESERVICE", 7},
    {"ESSQUEUEUTILITY", 7},
    {"DIGITALCOPIERQUEUESERVICE", 8},
    {"DIGITALCOPIERQUEUEUTILITY", 8},
    {"QUEUESERVICE", 12},
    {"QUEUEUTILITY", 12},
    {"EVENTNOTIFYSERVICE", 13},
    {"ESSEVENTNOTIFYSERVICE", 14},
    {"TZRMEVENTNOTIFYSERVICE", 15},
    {"DORVATHEVENTNOTIFYSERVICE", 15},
    {"SYSTEMMANAGEMENTSERVICE", 16},
    {"FAULTLOGSERVICE", 17},
    {"TKVCLIENT", 18},
    {"ESSPLATFORMMANAGER", 19},
    {"SCANSERVICE", 20},
    {"IMAGEPROCESSINGSERVICE", 21},
    {"IMAGEPROCESSINGNSERVICE", 21},
    {"INTERNALIMAGEPRINTSERVICE", 22},
    {"TRIPLEASERVICE", 23},
    {"ESSSCANSERVICE", 24},
    {"MFSCANSERVER", 25},
    {"SCANTOFILESERVICE", 28},
    {"NVMSERVICE", 29},
    {"SCANDISKCAPTURESERVICE", 30},
    {"REPORTGENERATORSERVICE", 31},
    {"QMPLATFORMMANAGER", 48},
    {"FOREIGNINTERFACESERVICE", 49},
    {"EPSVSERVICE", 53},
    {"INTERNALIMAGEDISK", 56},
    {"CRUMANAGER", 58},
    {"ESSTRANSFERSERVICE", 95},
    {"VIDEOMANAGERSERVICE", 100},
};

template <size_t N>
uint32_t Find(const NameId (&table)[N], const std::string& name) {
    for (const NameId& row : table)
        if (name == row.name) return row.id;
    return 0;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

int64_t Decimal(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A reader on the same path, for calls after the first one closed the file.
class Reopened : public CCsvFile {
public:
    using CCsvFile::CCsvFile;
    int Load() override { return 0; }
};

}  // namespace

CNvmCsvFile::CNvmCsvFile(const std::string& path) : CCsvFile(path), locations_(std::make_unique<CNvmObList>()) {}

CNvmCsvFile::~CNvmCsvFile() = default;

uint32_t CNvmCsvFile::ServiceNameToId(const std::string& name) { return Find(kServices, name); }

uint32_t CNvmCsvFile::ModuleNameToId(const std::string& name) { return nvm::ModuleKindOfName(name.c_str()); }

uint32_t CNvmCsvFile::TypeTextToValueType(const std::string& text) {
    // Each later hit overrides an earlier one.
    uint32_t type = kNvmNone;
    if (Contains(text, "Bool")) type = kNvmBool;
    if (Contains(text, "LgNat"))
        type = kNvmLgNat;
    else if (Contains(text, "ShNat"))
        type = kNvmShNat;
    else if (Contains(text, "Nat"))
        type = kNvmNat;
    if (Contains(text, "ByteArray")) type = kNvmByteArray;
    if (Contains(text, "LgInt"))
        type = kNvmLgInt;
    else if (Contains(text, "Int"))
        type = kNvmInt;
    if (Contains(text, "ShInt")) type = kNvmShInt;
    if (Contains(text, "Float")) type = kNvmFloat;
    return type;
}

void CNvmCsvFile::ParseLocation(CNVMLoc& loc) { ParseLocationFrom(*this, loc); }

void CNvmCsvFile::ParseLocationFrom(CCsvFile& file, CNVMLoc& loc) {
    loc.index = static_cast<int32_t>(Decimal(file.NextField()));
    loc.valueType = TypeTextToValueType(file.NextField());
    if (loc.valueType == kNvmByteArray) return;
    std::string text[4];
    for (std::string& t : text) t = file.NextField();
    switch (loc.valueType) {
        case kNvmShInt:
        case kNvmShNat:
            for (int i = 0; i < 4; ++i) loc.SetPackedValue(i, static_cast<uint16_t>(Decimal(text[i])));
            break;
        case kNvmInt:
        case kNvmNat:
        case kNvmLgInt:
        case kNvmLgNat:
            for (int i = 0; i < 4; ++i) loc.values[i] = static_cast<uint32_t>(Decimal(text[i]));
            break;
        case kNvmBool:
            loc.values[0] = static_cast<uint32_t>(Decimal(text[0]));
            loc.values[1] = static_cast<uint32_t>(Decimal(text[1]));
            break;
        case kNvmFloat:
            for (int i = 0; i < 4; ++i) loc.SetFloatValue(i, std::strtof(text[i].c_str(), nullptr));
            break;
        default: break;
    }
}

void CNvmCsvFile::DeleteAllLocations() { locations_->RemoveAll(); }

int32_t CNvmCsvFile::LoadService(const std::string& service, const orvelxdr::ModuleSeq* modules, int32_t count) {
    int32_t appended = 0;
    if (IsOpen()) {
        appended = ReadSegments(*this, service, modules, count);
        Close();
    } else {
        try {
            Reopened file(TablePath());
            appended = ReadSegments(file, service, modules, count);
        } catch (const platform::FileError&) {
            appended = 0;
        }
    }
    locationCount_ += appended;
    return appended;
}

int32_t CNvmCsvFile::ReadSegments(CCsvFile& file, const std::string& service, const orvelxdr::ModuleSeq* modules,
                                  int32_t count) {
    std::vector<char> buffer(kLineBufferSize);
    bool selected = false;
    uint32_t serviceId = 0;
    uint32_t moduleKind = 0;
    NvmModuleId moduleId;
    int32_t appended = 0;
    int32_t usable = 0;
    if (modules && count > 0) usable = static_cast<int32_t>(std::min<uint32_t>(modules->count, count));

    for (;;) {
        try {
            if (!file.ReadString(buffer.data(), static_cast<unsigned>(buffer.size()))) break;
        } catch (const platform::FileError&) {
            break;  // a read error ends the file; what was read stays
        }
        // A profile section (the file's own list of service names) is never part of
        // a segment, even when it follows one.
        if (buffer[0] == '[') {
            selected = false;
            continue;
        }
        std::string first = file.NextField();
        if (first == "seg") {
            std::string name = file.NextField();
            selected = false;
            moduleId = {};
            if (name != service) continue;
            serviceId = ServiceNameToId(name);
            std::string module = file.NextField();
            moduleKind = ModuleNameToId(module);
            if (module == "none") {
                selected = true;
                continue;
            }
            // An unknown module (kind 0) is no module of the machine.
            for (int32_t i = 0; moduleKind != 0 && i < usable; ++i) {
                const orvelxdr::ModuleEntry& entry = modules->items[i];
                if (entry.moduleKind == moduleKind) {
                    selected = true;
                    moduleId = {entry.moduleId.u16Value, entry.moduleId.u16Value2};
                    break;
                }
            }
            continue;
        }
        if (!selected) continue;
        auto loc = std::make_unique<CNVMLoc>();
        loc->serviceId = serviceId;
        loc->moduleKind = moduleKind;
        loc->moduleId = moduleId;
        loc->name = first;
        ParseLocationFrom(file, *loc);
        locations_->AddTail(std::move(loc));
        ++appended;
    }
    return appended;
}
