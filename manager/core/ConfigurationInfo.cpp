/*
 * Stores what is known of the machine as lists of platform, service and module records, answers
 * questions from them, and turns numeric values into text from a file. Records come first and
 * details second: the setters look up an existing record and return 0 when there is none, so a
 * service or module must be added before its counts or sequences are set. Questions about system
 * configurations are answered from a fixed table instead of the lists. The current model is
 * swapped or dropped under the manager lock, while the text look-ups use neither model nor lock.
 */
#include "ConfigurationInfo.h"

#include <Ambrel32.h>

#include <algorithm>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"

namespace trellan {

// Deep copies go through the coder: encoded once into a scratch buffer and decoded into the
// copy, so that every block the copy points to is its own. A record that came out of a decode
// of one buffer always fits one again.
void OwnedPlatformVersion::CopyFrom(const PlatformVersionStruct& from) {
    std::vector<std::uint8_t> scratch(XdrBufferSize);
    // The old value is overwritten without being freed, so a caller that holds a decoded record
    // must free it first, as the assignment operator does. If the encode fails, the copy stays
    // this zeroed record.
    value_ = PlatformVersionStruct{};
    if (orvelxdr::XdrEncodeChecked(orvelxdr::XdrPlatformVersionStruct, &from, scratch.data()).ok != 1) return;
    // A decode that fails part way may already have allocated blocks. They are freed here, and the
    // record is zeroed so that the destructor does not meet their pointers again.
    if (orvelxdr::XdrDecodeChecked(orvelxdr::XdrPlatformVersionStruct, &value_, scratch.data()).ok != 1) {
        orvelxdr::XdrFreeRecord(orvelxdr::XdrPlatformVersionStruct, &value_);
        value_ = PlatformVersionStruct{};
    }
}

OwnedPlatformVersion& OwnedPlatformVersion::operator=(const OwnedPlatformVersion& other) {
    // Without this test a self-assignment would free the very blocks it is about to copy.
    if (this != &other) {
        orvelxdr::XdrFreeRecord(orvelxdr::XdrPlatformVersionStruct, &value_);
        CopyFrom(other.value_);
    }
    return *this;
}

OwnedPlatformVersion::~OwnedPlatformVersion() { orvelxdr::XdrFreeRecord(orvelxdr::XdrPlatformVersionStruct, &value_); }

int CConfigurationInfo::AddPlatform(std::uint32_t platformId) {
    if (!platforms_) platforms_.emplace();
    // Duplicates are not checked. Growing the vector can move its records, so a pointer to a
    // record must not be kept across an addition; the same holds for services and modules.
    platforms_->emplace_back(platformId);
    return 1;
}

int CConfigurationInfo::AddService(std::uint32_t serviceId) {
    if (!services_) services_.emplace();
    services_->emplace_back(serviceId);
    return 1;
}

int CConfigurationInfo::AddModule(std::uint32_t serviceId, ModuleId moduleId, std::uint32_t kind) {
    // Only the existence of a service list is required; serviceId itself is not looked up in it.
    if (!services_) return 0;
    if (!modules_) modules_.emplace();
    modules_->emplace_back(serviceId, moduleId, kind);
    return 1;
}

ServiceConfig* CConfigurationInfo::Service(std::uint32_t serviceId) {
    // The const search is shared, and the cast takes off only the const it added, since this
    // method runs on a non-const model.
    return const_cast<ServiceConfig*>(FindService(serviceId));
}

ModuleConfig* CConfigurationInfo::Module(std::uint32_t serviceId, ModuleId id) {
    return const_cast<ModuleConfig*>(FindModule(serviceId, id));
}

const ServiceConfig* CConfigurationInfo::FindService(std::uint32_t serviceId) const {
    if (!services_) return nullptr;
    for (const ServiceConfig& s : *services_)
        if (s.serviceId == serviceId) return &s;
    return nullptr;
}

const ModuleConfig* CConfigurationInfo::FindModule(std::uint32_t serviceId, ModuleId id) const {
    if (!modules_) return nullptr;
    for (const ModuleConfig& m : *modules_)
        if (m.serviceId == serviceId && SameModule(m.moduleId, id)) return &m;
    return nullptr;
}

int CConfigurationInfo::SetModuleSeq(std::uint32_t serviceId, const ModuleEntry* items, std::size_t count) {
    ServiceConfig* s = Service(serviceId);
    if (!s) return 0;
    // Replaces the whole sequence, and a count of 0 empties it. The module records are a separate
    // list that this does not touch.
    s->moduleSeq.assign(items, items + count);
    return 1;
}

int CConfigurationInfo::SetSettingsSeq(std::uint32_t serviceId, const MarkSAKOSettingsUnion* items, std::size_t count) {
    ServiceConfig* s = Service(serviceId);
    if (!s) return 0;
    s->settingsSeq.assign(items, items + count);
    return 1;
}

int CConfigurationInfo::SetModuleSerialNumber(std::uint32_t serviceId, ModuleId id, const std::string& text) {
    ModuleConfig* m = Module(serviceId, id);
    if (!m) return 0;
    // An empty text still returns 1 as long as the module exists.
    if (!text.empty()) m->serialNumber = text;
    return 1;
}

namespace {
// Shared body of the count setters: the member pointer picks the field, and a null m, from a
// failed look-up, becomes the 0 result.
template <class T, class V>
int SetField(ModuleConfig* m, T ModuleConfig::*field, V value) {
    if (!m) return 0;
    m->*field = value;
    return 1;
}
}  // namespace

int CConfigurationInfo::SetModuleTrayCount(std::uint32_t s, ModuleId id, std::uint8_t n) {
    return SetField(Module(s, id), &ModuleConfig::trayCount, n);
}
int CConfigurationInfo::SetModuleCruCount(std::uint32_t s, ModuleId id, std::uint8_t n) {
    return SetField(Module(s, id), &ModuleConfig::cruCount, n);
}
int CConfigurationInfo::SetModuleBinCount(std::uint32_t s, ModuleId id, std::uint8_t n) {
    return SetField(Module(s, id), &ModuleConfig::binCount, n);
}
int CConfigurationInfo::SetModuleNvmIndexCount(std::uint32_t s, ModuleId id, std::uint16_t n) {
    return SetField(Module(s, id), &ModuleConfig::nvmIndexCount, n);
}
int CConfigurationInfo::SetModuleTagCount(std::uint32_t s, ModuleId id, std::uint16_t n) {
    return SetField(Module(s, id), &ModuleConfig::tagCount, n);
}

int CConfigurationInfo::SetModuleTagSequence(std::uint32_t serviceId, ModuleId id, const std::uint16_t* tags,
                                             std::size_t count) {
    ModuleConfig* m = Module(serviceId, id);
    // Unlike the service sequences, an empty tag list is refused and the earlier tags stay.
    if (!m || count == 0) return 0;
    m->tagSequence.assign(tags, tags + count);
    return 1;
}

int CConfigurationInfo::SetPlatformVersion(std::uint32_t kind, const PlatformVersionStruct& version) {
    if (kind >= versions_.size()) return 0;
    // Destroys any earlier version in this slot, with its blocks, before making the new deep copy.
    versions_[kind].emplace(version);
    return 1;
}

std::size_t CConfigurationInfo::ModuleCount(std::uint32_t serviceId) const {
    const ServiceConfig* s = FindService(serviceId);
    // Counts the entries of the service's sequence, not the module records, so modules added only
    // through AddModule are not included.
    return s ? s->moduleSeq.size() : 0;
}

ModuleId CConfigurationInfo::MarkingModuleId(std::uint32_t kind, bool last) const {
    constexpr std::uint32_t kMarkingService = 4;
    ModuleId found{};
    if (const ServiceConfig* s = FindService(kMarkingService))
        for (const ModuleEntry& e : s->moduleSeq)
            if (e.moduleKind == kind) {
                // With entries of kinds 2, 5, 2 and ids A, B, C, asking for kind 2 gives A, or C
                // when last is set, because the loop then runs on and overwrites the earlier find.
                found = e.moduleId;
                if (!last) break;
            }
    return found;
}

bool CConfigurationInfo::ModuleInConfiguration(std::uint32_t serviceId, std::uint32_t kind) const {
    if (!modules_) return false;
    // Searches the module records, whereas MarkingModuleId reads the service's sequence.
    return std::any_of(modules_->begin(), modules_->end(),
                       [&](const ModuleConfig& m) { return m.serviceId == serviceId && m.moduleKind == kind; });
}

namespace {
// Which system configurations hold platform 1, platform 2 and the scanner (platform 0 is in
// every one; a configuration above 8 holds none of the three).
struct SystemConfigurationRow {
    std::uint32_t systemConfiguration;
    bool platform1, platform2, scanner;
};
constexpr SystemConfigurationRow kSystemConfigurations[] = {
    // cfg  platform 1  platform 2  scanner
    {0, false, true, true},  {1, true, true, true},    {2, true, true, false},
    {3, false, false, true}, {4, false, false, true},  {5, true, false, false},
    {6, true, false, true},  {7, false, false, false}, {8, false, false, false},
};

const SystemConfigurationRow* SystemRow(std::uint32_t cfg) {
    for (const auto& r : kSystemConfigurations)
        if (r.systemConfiguration == cfg) return &r;
    return nullptr;
}
}  // namespace

bool CConfigurationInfo::PlatformInConfiguration(std::uint32_t platformId) const {
    // Configuration 6, for example, has platform 1 but not platform 2, and 9 has no row, so the
    // null test answers false. A model whose systemConfiguration was never written answers as row
    // 0.
    const SystemConfigurationRow* r = SystemRow(systemConfiguration);
    switch (platformId) {
        case 0: return true;
        case 1: return r && r->platform1;
        case 2: return r && r->platform2;
        default: return false;
    }
}

bool CConfigurationInfo::ScannerInConfiguration() const {
    const SystemConfigurationRow* r = SystemRow(systemConfiguration);
    return r && r->scanner;
}

const OwnedPlatformVersion* CConfigurationInfo::PlatformVersion(std::uint32_t platformId) const {
    // Kinds 1 to 3 can be stored but are not reachable here. The pointer leads into the model and
    // ends with it.
    if (platformId != 0 || !versions_[0]) return nullptr;
    return &*versions_[0];
}

const std::vector<std::uint32_t>* CConfigurationInfo::PlatformIdList() {
    if (!platforms_) return nullptr;
    // The ids are a snapshot taken at the first query; a platform added later does not appear in
    // it. The service list works the same way.
    if (!platformIds_) {
        platformIds_.emplace();
        for (const PlatformConfig& p : *platforms_) platformIds_->push_back(p.platformId);
    }
    return &*platformIds_;
}

const std::vector<std::uint32_t>* CConfigurationInfo::ServiceIdList() {
    if (!services_) return nullptr;
    if (!serviceIds_) {
        serviceIds_.emplace();
        for (const ServiceConfig& s : *services_) serviceIds_->push_back(s.serviceId);
    }
    return &*serviceIds_;
}

void MachineModel::Replace() {
    // Allocated before the lock is taken, which keeps the locked part down to two pointer moves.
    auto fresh = std::make_unique<CConfigurationInfo>();
    std::unique_ptr<CConfigurationInfo> old;
    {
        ManagerLock::Hold hold;
        old = std::move(current_);
        current_ = std::move(fresh);
    }
    // The old model goes outside the lock.
}

void MachineModel::Clear() {
    // Declared before the lock holder, so it is destroyed after it: the model is freed once the
    // lock is released.
    std::unique_ptr<CConfigurationInfo> old;
    ManagerLock::Hold hold;
    old = std::move(current_);
}

namespace {
// Excludes the terminating null, which is why the buffers are one larger.
constexpr std::uint32_t kTextMax = 260;
}

std::string SysCfgTextIn(const std::string& file, const std::string& section, std::uint32_t value) {
    std::vector<char> buffer(kTextMax + 1);
    const std::string key = std::to_string(value);
    const std::uint32_t n =
        ::GetPrivateProfileString(section.c_str(), key.c_str(), "Unknown", buffer.data(), kTextMax + 1, file.c_str());
    return std::string(buffer.data(), n);
}

std::string SysCfgText(const std::string& section, std::uint32_t value) {
    std::vector<char> csvPath(kTextMax + 1);
    const std::uint32_t n = GetTkvProfileString("PATHSET", "csvPath", "c:\\", csvPath.data(), kTextMax + 1);
    // The name is appended with no separator, so csvPath must end in one: the default gives
    // c:\syscfg.xlt, which is then translated as a whole.
    const std::string file = platform::TranslatePath(std::string(csvPath.data(), n) + "syscfg.xlt");
    return SysCfgTextIn(file, section, value);
}

}  // namespace trellan
